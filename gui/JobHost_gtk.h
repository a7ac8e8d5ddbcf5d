// The desktop program's job host: jobs call into the GUI thread through an idle source of the
// default main context, their log windows are TLogWindow windows, and pending events are processed
// with the toolkit's own loop. A job's error message becomes a line of its log window, never a
// modal box: the batch driver's waits process events, and a box there would stall the batch; the
// main window reports failures itself (OnJobFinished).
//
// Threads: create it on the GUI thread after the toolkit is initialised; Synchronize from any
// thread, everything else on the GUI thread.
// Failure: an exception of a synchronised call reaches the job that made it; nothing else throws.
// Ownership: the host outlives every job made with it; log windows are handed out as shared
// TLogHandles and the host keeps only weak references to them.
#pragma once

#include "convert/JobHost.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace sonvexa
{

// The caption of a job's log window until the job's first step names itself.
inline const char* const JobLogCaption = "Sonvexa: conversion starting";

class TGtkJobHost : public TJobHost
{
public:
    TGtkJobHost();

    // Any thread. On the GUI thread `call` runs at once; from a worker it is queued on the default
    // main context and the worker waits until it has run. An exception of `call` reaches the caller.
    void Synchronize(const std::function<void()>& call) override;
    TLogHandle CreateLogWindow() override;
    void CloseLogWindow(const TLogHandle& window) override;
    void JobFinished(const TJobOutcome& outcome) override;

    // GUI thread. Told how each job ended (the main window lists failures and reports them).
    std::function<void(const TJobOutcome&)> OnJobFinished;

    // Pauses of CloseLogWindow: after the close was posted, and between looks (tests shorten them).
    int CloseFirstPauseMs = 100;
    int ClosePollPauseMs = 1000;

private:
    std::thread::id GuiThread;
    // The log windows of the jobs made so far, to open a new one beside those still open.
    std::vector<std::weak_ptr<TLogTarget>> JobWindows;
};

} // namespace sonvexa
