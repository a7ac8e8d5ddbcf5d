// The desktop program's job host: jobs call into the GUI thread through the default main context,
// their log windows are TinfoRegel windows, and pending events are processed with the toolkit's
// own loop. Create it on the GUI thread after the toolkit is initialised.
#pragma once

#include "convert/JobHost.h"

#include <thread>

namespace sonvexa
{

class TGtkJobHost : public TJobHost
{
public:
    TGtkJobHost();

    // Any thread. On the GUI thread `call` runs at once; from a worker it is queued on the default
    // main context and the worker waits until it has run. An exception of `call` reaches the caller.
    void Synchronize(const std::function<void()>& call) override;
    TLogWindow CreateLogWindow() override;
    void CloseLogWindow(const TLogWindow& window) override;
    void PumpMessages() override;

    // Pauses of CloseLogWindow: after the close was posted, and between looks (tests shorten them).
    int CloseFirstPauseMs = 100;
    int ClosePollPauseMs = 1000;

private:
    std::thread::id GuiThread;
};

} // namespace sonvexa
