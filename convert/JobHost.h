// The job-host seam: everything a conversion job needs from the program that runs it (the desktop
// program's GUI thread, the headless converter's main loop, or a test). Defaults are the
// program's real values; tests inject short pauses and count instead of sleeping. Each member
// states its thread; a host outlives every job made with it, and the log windows it hands out are
// shared (a job keeps its handle after the window is gone).
#pragma once

#include "commands/LogTarget.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sonvexa
{

struct TTimingPolicy
{
    int RetryCount = 11;            // attempts of every retrying file operation
    int RetryPauseMs = 10000;       // pause after each failed attempt (the last one included)
    int SettleBeforeCloseMs = 1000; // job end: pause before its log window is closed
    int SettleAfterCloseMs = 1000;  // job end: pause after the log window is closed
    int PauseBeforeEncodeMs = 2000; // before every encoding
    int FreeSpaceRepeatMs = 10000;  // decoding waits for disk space, repeating its message
    int FreeSpaceStereoGiB = 8;     // free space demanded before decoding stereo
    int FreeSpaceSurroundGiB = 16;  // ... and more than two channels
    // Bytes free in the file system holding a path; -1 when unknown. Default: statvfs.
    std::function<std::int64_t(const std::string&)> FreeSpace;
    // Sleeps the calling thread. Default: std::this_thread::sleep_for.
    std::function<void(int ms)> Sleep;
};

// How a conversion job ended, as its host learns it on the main thread.
struct TJobOutcome
{
    std::string SourceName;     // absolute
    std::string OutputName;     // absolute
    std::int32_t ErrorCode = 0; // the job's ErrorCode at its end; 0 when none was set
    std::string FailedStep;     // the first failure the job reported in its log window, or ""
    bool BreakPressed = false;  // Break was pressed in the job's log window
    bool ResultMade = false;    // no error, no Break, and the result is there under its final name
    TLogHandle LogWindow;       // the job's log window (it may be gone)
};

class TJobHost
{
public:
    virtual ~TJobHost() = default;

    // Runs `call` on the host's main (GUI) thread and returns when it has run. Callable from a
    // worker thread; on the main thread itself it runs `call` directly.
    virtual void Synchronize(const std::function<void()>& call) = 0;

    // Main thread. Creates and shows the log window of a new job (it opens minimised).
    virtual TLogHandle CreateLogWindow() = 0;

    // Main thread. Closes a job's log window and waits until it is gone; returns at once when the
    // user already closed it.
    virtual void CloseLogWindow(const TLogHandle& window) = 0;

    // Main thread. A job has ended (after RunningJobs was lowered); hosts that wait for jobs use it.
    virtual void JobEnded() {}

    // Main thread. How a job that ran ended; called just before its JobEnded.
    virtual void JobFinished(const TJobOutcome&) {}

    TTimingPolicy Timing;
};

} // namespace sonvexa
