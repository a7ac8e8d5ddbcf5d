#include "gui/JobHost_gtk.h"

#include "gui/LogWindow_gtk.h"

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

namespace
{

// A job's log window: its error message is shown as a line of the window.
class TJobLogWindowHandle : public TLogWindowTarget
{
public:
    using TLogWindowTarget::TLogWindowTarget;
    bool Post(int number, const std::string& text) override
    {
        if (number == WM_ERROR)
            return TLogWindowTarget::Post(WM_ADDLINE, "Error: " + text);
        return TLogWindowTarget::Post(number, text);
    }
};

constexpr int CascadeStep = 30;
constexpr int CascadeSteps = 10;

} // namespace

TLogHandle TGtkJobHost::CreateLogWindow()
{
    // Named for what it is from the start; the job's first step gives it its own caption.
    TLogHandle plain = sonvexa::CreateLogWindow(JobLogCaption);
    TLogWindow* window = LogWindowOf(plain);
    if (!window)
        return plain;
    // Windows of jobs that run together open cascaded, each beside the last one still open.
    int open = 0;
    std::vector<std::weak_ptr<TLogTarget>> still;
    for (const auto& weak : JobWindows)
        if (auto alive = weak.lock(); alive && alive->Exists())
        {
            ++open;
            still.push_back(weak);
        }
    const int offset = CascadeStep * (1 + open % CascadeSteps);
    window->move(offset, offset);
    TLogHandle handle = std::make_shared<TJobLogWindowHandle>(window->WindowId, window->State);
    still.push_back(handle);
    JobWindows.swap(still);
    return handle;
}

void TGtkJobHost::JobFinished(const TJobOutcome& outcome)
{
    if (OnJobFinished)
        OnJobFinished(outcome);
}

void TGtkJobHost::CloseLogWindow(const TLogHandle& window)
{
    sonvexa::CloseLogWindow(window, CloseFirstPauseMs, ClosePollPauseMs);
}

} // namespace sonvexa
