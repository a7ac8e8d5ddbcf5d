// The job-host seam: everything a conversion job needs from the program that runs it (the desktop
// program's GUI thread, the headless converter's main loop, or a test). Defaults are the
// program's real values; tests inject short pauses and count instead of sleeping. Each member
// states its thread; a host outlives every job made with it, and the log windows it hands out are
// shared (a job keeps its handle after the window is gone).
#pragma once

#include "commands/LogTarget.h"
#include "dsp/Loudness.h"
#include "platform/TimingPolicy.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sonvexa
{

// How a conversion job ended, as its host learns it on the main thread (and as the job's own
// Outcome() tells it).
struct TJobOutcome
{
    std::string SourceName;        // absolute
    std::string OutputName;        // absolute
    std::int32_t ErrorCode = 0;    // the job's ErrorCode at its end; 0 when none was set
    std::string FailedStep;        // the first failure the job reported in its log window, or ""
    bool BreakPressed = false;     // Break was pressed in the job's log window
    bool ResultMade = false;       // no error, no Break, and the result is there under its final name
    TLogHandle LogWindow;          // the job's log window (it may be gone)
    std::int64_t SpilledBytes = 0; // rendered floats that went to the spool's temporary file
    bool LevelDecided = false;     // the result's level was decided; its figures are in Level
    TLoudnessResult Level;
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
