#include "app/JobHost_gtk.h"

#include "commands/CommandoRegel_gtk.h"

#include <gtkmm.h>

#include <future>

namespace sonvexa
{

TGtkJobHost::TGtkJobHost() : GuiThread(std::this_thread::get_id())
{
    TLogRouter::Instance(); // its dispatcher must be made on the GUI thread
}

void TGtkJobHost::Synchronize(const std::function<void()>& call)
{
    if (std::this_thread::get_id() == GuiThread)
    {
        call();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // A lambda over locals that outlive the wait; never a member slot handed across threads.
    Glib::MainContext::get_default()->invoke(
        [&call, &done]
        {
            try
            {
                call();
                done.set_value();
            }
            catch (...)
            {
                done.set_exception(std::current_exception());
            }
            return false;
        });
    finished.get();
}

TLogWindow TGtkJobHost::CreateLogWindow()
{
    return sonvexa::CreateLogWindow();
}

void TGtkJobHost::CloseLogWindow(const TLogWindow& window)
{
    sonvexa::CloseLogWindow(window, CloseFirstPauseMs, ClosePollPauseMs);
}

void TGtkJobHost::PumpMessages()
{
    ProcessPendingEvents();
}

} // namespace sonvexa
