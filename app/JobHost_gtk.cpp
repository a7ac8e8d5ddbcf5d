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
    // An idle source, not MainContext::invoke: invoke runs the call on the calling thread whenever
    // the GUI thread is not inside its loop at that moment (it sleeps between the batch driver's
    // looks), and the call must run on the GUI thread.
    struct TCall
    {
        const std::function<void()>* Call;
        std::promise<void> Done;
    } pending{&call, {}};
    std::future<void> finished = pending.Done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean
        {
            auto* self = static_cast<TCall*>(data);
            try
            {
                (*self->Call)();
                self->Done.set_value();
            }
            catch (...)
            {
                self->Done.set_exception(std::current_exception());
            }
            return G_SOURCE_REMOVE;
        },
        &pending, nullptr);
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
