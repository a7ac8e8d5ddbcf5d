#include "convert/SimpleJobHost.h"

#include <chrono>
#include <exception>

namespace sonvexa
{

// ------------------------------------------------------------------------------------------------
// TRecordingLog

bool TRecordingLog::Post(int number, const std::string& text)
{
    if (Closed.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Recorded.push_back({number, text});
    }
    if (OnPost)
        OnPost(*this, number, text);
    return true;
}

std::vector<TRecordingLog::TMessage> TRecordingLog::Messages() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Recorded;
}

std::vector<std::string> TRecordingLog::Texts(int number) const
{
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(Lock);
    for (const TMessage& m : Recorded)
        if (m.Number == number)
            texts.push_back(m.Text);
    return texts;
}

bool TRecordingLog::Contains(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(Lock);
    for (const TMessage& m : Recorded)
        if (m.Text.find(part) != std::string::npos)
            return true;
    return false;
}

// ------------------------------------------------------------------------------------------------
// TSimpleJobHost

// One queued call. The worker waits on its own record, so once Done is set the main thread may
// go on (and even destroy the host) without the worker touching the host again.
struct TSimpleJobHost::TCall
{
    std::function<void()> Call;
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    std::exception_ptr Error;
};

TSimpleJobHost::TSimpleJobHost() : MainThread(std::this_thread::get_id()) {}

TSimpleJobHost::~TSimpleJobHost()
{
    if (OnMainThread())
        WaitForAllJobs();
}

void TSimpleJobHost::Synchronize(const std::function<void()>& call)
{
    if (OnMainThread())
    {
        call();
        return;
    }
    auto item = std::make_shared<TCall>();
    item->Call = call;
    {
        // Notified under the lock: once the lock is released the main thread may run the call
        // (the job's last one lowers the count), stop waiting and destroy the host, so the worker
        // must not touch the host's members after this block.
        std::lock_guard<std::mutex> lock(QueueLock);
        Queue.push_back(item);
        QueueChanged.notify_all();
    }
    std::unique_lock<std::mutex> wait(item->Lock);
    item->Finished.wait(wait, [&item] { return item->Done; });
    if (item->Error)
        std::rethrow_exception(item->Error);
}

void TSimpleJobHost::RunQueued(std::unique_lock<std::mutex>& lock)
{
    while (!Queue.empty())
    {
        std::shared_ptr<TCall> item = Queue.front();
        Queue.pop_front();
        lock.unlock();
        try
        {
            item->Call();
        }
        catch (...)
        {
            item->Error = std::current_exception();
        }
        {
            // The worker owns a share of the record, so it outlives this notification.
            std::lock_guard<std::mutex> done(item->Lock);
            item->Done = true;
            item->Finished.notify_all();
        }
        lock.lock();
    }
}

void TSimpleJobHost::WaitForAllJobs()
{
    std::unique_lock<std::mutex> lock(QueueLock);
    for (;;)
    {
        RunQueued(lock);
        if (Active <= 0)
            return;
        QueueChanged.wait(lock, [this] { return !Queue.empty() || Active <= 0; });
    }
}

void TSimpleJobHost::RunFor(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(QueueLock);
    for (;;)
    {
        RunQueued(lock);
        if (Active <= 0 ||
            !QueueChanged.wait_until(lock, until, [this] { return !Queue.empty() || Active <= 0; }))
            return;
    }
}

TLogHandle TSimpleJobHost::CreateLogWindow()
{
    auto log = std::make_shared<TRecordingLog>();
    if (OnLogCreated)
        OnLogCreated(*log);
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        ++Active;
    }
    LogList.push_back(log);
    return log;
}

void TSimpleJobHost::CloseLogWindow(const TLogHandle& window)
{
    if (auto* log = dynamic_cast<TRecordingLog*>(window.get()))
        log->Close();
}

void TSimpleJobHost::JobEnded()
{
    {
        std::lock_guard<std::mutex> lock(QueueLock);
        --Active;
    }
    QueueChanged.notify_all();
}

} // namespace sonvexa
