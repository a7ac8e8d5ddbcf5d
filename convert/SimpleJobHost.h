// A job host without windows: the thread that creates it is its "main thread", which runs the
// jobs' synchronised calls while it waits in RunFor or WaitForAllJobs. Log windows are
// TRecordingLog objects that keep every posted message; the host keeps them (shared) for its whole
// life. Used by the headless converter and the tests. Synchronize passes back what the call throws.
#pragma once

#include "convert/JobHost.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonvexa
{

// A log window that records. Any thread.
class TRecordingLog : public TLogTarget
{
public:
    struct TMessage
    {
        int Number;
        std::string Text;
    };

    // Records the message unless the window was closed (then false, the post is dropped).
    bool Post(int number, const std::string& text) override;
    bool BreakPressed() const override { return Break.load(); }
    bool Exists() const override { return !Closed.load(); }

    // The window's Break button. Only ever goes from false to true.
    void PressBreak() { Break.store(true); }
    // The user (or the job's end) closes the window; later posts are dropped.
    void Close() { Closed.store(true); }

    std::vector<TMessage> Messages() const;
    // Texts of the messages with `number` (WM_ADDLINE, WM_CAPTION, WM_ERROR), in order.
    std::vector<std::string> Texts(int number) const;
    // True when any recorded text (of any message) contains `part`.
    bool Contains(const std::string& part) const;

    // Called for each recorded message on the posting thread, outside the lock. A test's way to
    // act at a given moment of a job (press Break, close the window) without sleeping; the
    // headless converter prints with it. Set it before the job runs.
    std::function<void(TRecordingLog& log, int number, const std::string& text)> OnPost;

private:
    mutable std::mutex Lock;
    std::vector<TMessage> Recorded;
    std::atomic<bool> Break{false};
    std::atomic<bool> Closed{false};
};

class TSimpleJobHost : public TJobHost
{
public:
    // The calling thread becomes the host's main thread. Timing keeps the program's values, with
    // a real sleep and statvfs free space.
    TSimpleJobHost();
    // Waits for the jobs still running (main thread), so no job is left with a dead host.
    ~TSimpleJobHost() override;

    // From a worker: queues the call and waits until the main thread has run it. On the main
    // thread: runs it at once. An exception of the call is passed back to the caller.
    void Synchronize(const std::function<void()>& call) override;
    TLogHandle CreateLogWindow() override;
    void CloseLogWindow(const TLogHandle& window) override;
    void JobEnded() override;

    // Main thread. Runs queued calls as they come for about `ms` milliseconds; returns early when
    // no job of this host is left.
    void RunFor(int ms);
    // Main thread. Runs queued calls until every job made with this host has ended.
    void WaitForAllJobs();
    // Jobs made with this host that have not ended yet (main thread).
    int ActiveJobs() const { return Active; }

    // The log windows made so far, in order (main thread).
    const std::vector<std::shared_ptr<TRecordingLog>>& Logs() const { return LogList; }
    // Main thread, called for each new log window before the job uses it.
    std::function<void(TRecordingLog&)> OnLogCreated;

private:
    struct TCall;
    bool OnMainThread() const { return std::this_thread::get_id() == MainThread; }
    void RunQueued(std::unique_lock<std::mutex>& lock);

    std::thread::id MainThread;
    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<std::shared_ptr<TCall>> Queue;
    int Active = 0;
    std::vector<std::shared_ptr<TRecordingLog>> LogList;
};

} // namespace sonvexa
