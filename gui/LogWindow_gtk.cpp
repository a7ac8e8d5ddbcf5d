/*
 * Builds a GTK log window that shows a command's latest output lines in a one-column list, with an
 * optional task label, a progress bar, a moving "Running" row driven by a 500 ms timer while
 * nothing is printed, and a Break button that sets a shared flag. Writers on any thread post
 * through TLogRouter, which queues posts under a mutex and wakes the GUI thread through a
 * Glib::Dispatcher. Drain takes the posts in order and hands each to the window its id finds in
 * the registry, or drops it. A window enters the registry in its constructor and leaves it on
 * close, after which it deletes itself when the main loop is idle. The shared state's Alive flag
 * lets handles refuse posts once the window has closed.
 */
#include "gui/LogWindow_gtk.h"

#include "platform/Text.h"

#include <chrono>
#include <map>
#include <thread>

namespace sonvexa
{

// Ids are handed out in creation order and never reused here, so a late post for a closed window
// cannot reach a newer one.
int NextWindowId = 0;

namespace
{

// Live windows by id. GUI thread only.
std::map<int, TLogWindow*>& Registry()
{
    // A function-local static, built on first use, so the map exists before any window registers.
    static std::map<int, TLogWindow*> registry;
    return registry;
}

// Trimming happens only on the append path, so adding a new line leaves at most 101 rows.
constexpr int MaxKeptLines = 100; // more than this many before an append: the oldest go

// The running indicator's texts by phase (kept letter for letter, 21 characters each).
const char* const IndicatorTexts[] = {"Running--------------", "-------Running-------",
                                      "--------------Running"};

// The percentage of a stage's progress line ("0%" ... "100%", as the computing stages post them),
// or -1 for any other line.
int ProgressLinePercent(const std::string& text)
{
    // Only 2 to 4 characters ending in '%' qualify: "%" and "1000%" are rejected, and "05%" reads
    // as 5.
    if (text.size() < 2 || text.size() > 4 || text.back() != '%')
        return -1;
    int percent = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        percent = percent * 10 + (text[i] - '0');
    }
    // A line such as "250%" parses to 250 but is rejected here.
    return percent <= 100 ? percent : -1;
}

void DefaultErrorBox(const std::string& text, const std::string& title)
{
    // run() blocks in a nested main loop until OK is pressed, so other GTK events, router wakes
    // included, are handled in the meantime.
    Gtk::MessageDialog box(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    box.set_title(title);
    box.run();
}

} // namespace

// A static hook that starts as DefaultErrorBox and is called by WMError.
std::function<void(const std::string&, const std::string&)> TLogWindow::ShowErrorBox = DefaultErrorBox;

// The id is taken before the counter is increased, so the first window gets 0.
TLogWindow::TLogWindow() : WindowId(NextWindowId)
{
    ++NextWindowId;
    // This entry is what lets FindById, and with it the router, reach the window.
    Registry()[WindowId] = this;

    set_name("infoRegel");
    set_title("infoRegel");
    set_default_size(776, 503);

    Lines = Gtk::ListStore::create(Columns);
    Stdout.set_model(Lines);
    Stdout.append_column("", Columns.Text);
    Stdout.set_headers_visible(false);
    Stdout.set_name("Stdout");
    StdoutScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    StdoutScroll.set_size_request(774, 425);
    StdoutScroll.add(Stdout);

    Button1.set_label("Break");
    Button1.set_name("Button1");
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TLogWindow::Button1Click));
    ButtonRow.pack_start(Button1, Gtk::PACK_SHRINK, 8);

    Task.set_name("Task");
    Task.set_alignment(0.0f, 0.5f);
    Task.set_line_wrap(true);
    Task.set_padding(8, 2);
    Task.set_size_request(760, -1);
    Progress.set_name("Progress");

    Layout.pack_start(Task, Gtk::PACK_SHRINK, 6);
    Layout.pack_start(StdoutScroll, Gtk::PACK_EXPAND_WIDGET);
    Layout.pack_start(Progress, Gtk::PACK_SHRINK, 4);
    Layout.pack_start(ButtonRow, Gtk::PACK_SHRINK, 8);
    add(Layout);
    // show_all shows every child, including Task and Progress, so both are hidden again until
    // ShowTask or ShowProgress asks for them.
    Layout.show_all();
    Task.hide();     // shown by ShowTask
    Progress.hide(); // shown by ShowProgress

    signal_show().connect(sigc::mem_fun(*this, &TLogWindow::FormShow));
    // The connection is kept so that FormClose and the destructor can disconnect it; a tick after
    // deletion would otherwise call into a deleted window. Returning true keeps the timeout
    // repeating.
    Timer1 = Glib::signal_timeout().connect(
        [this]
        {
            Timer1Timer();
            return true;
        },
        500);
}

TLogWindow::~TLogWindow()
{
    Timer1.disconnect();
    // Handles see the window as gone from here on, so TLogWindowTarget::Post refuses further
    // posts.
    State->Alive = false;
    auto found = Registry().find(WindowId);
    // FormClose may already have removed the entry; the pointer check erases only an entry that
    // still names this window.
    if (found != Registry().end() && found->second == this)
        Registry().erase(found);
}

// The pointer is valid only on the GUI thread and only until the window deletes itself.
TLogWindow* TLogWindow::FindById(int id)
{
    auto found = Registry().find(id);
    return found == Registry().end() ? nullptr : found->second;
}

void TLogWindow::Dispatch(int number, std::unique_ptr<TMyMessage> payload)
{
    switch (number)
    {
    case WM_ADDLINE:
        WMAddLine(std::move(payload));
        break;
    case WM_CLEAR:
        WMClear();
        break;
    case WM_CAPTION:
        WMCaption(std::move(payload));
        break;
    case WM_CLOSELOG:
        WMClose();
        break;
    case WM_ERROR:
        WMError(std::move(payload));
        break;
    default:
        break;
    }
}

void TLogWindow::AppendItem(const std::string& text)
{
    // Child processes print bytes; the list shows valid UTF-8 only.
    (*Lines->append())[Columns.Text] = MakeValidUtf8(text);
}

void TLogWindow::ReplaceLastItem(const std::string& text)
{
    // With an empty list, a replacement is appended instead, so the line is never lost.
    const auto count = Lines->children().size();
    if (count == 0)
        AppendItem(text);
    else
        Lines->children()[static_cast<unsigned>(count - 1)][Columns.Text] = MakeValidUtf8(text);
}

void TLogWindow::DeleteLastItem()
{
    const int count = static_cast<int>(Lines->children().size());
    if (count > 0)
        Lines->erase(Lines->children()[static_cast<unsigned>(count - 1)]);
}

void TLogWindow::ScrollToLast()
{
    const auto count = Lines->children().size();
    // A window that is not yet realized cannot scroll, so the scroll is skipped.
    if (count > 0 && get_realized())
        Stdout.scroll_to_row(Gtk::TreePath(Lines->children()[static_cast<unsigned>(count - 1)]));
}

void TLogWindow::WMAddLine(std::unique_ptr<TMyMessage> payload)
{
    try
    {
        // A positive phase means the last row is the running indicator; it is removed so real
        // output never lands below it.
        if (RunningPhase > 0)
        {
            DeleteLastItem();
            RunningPhase = 0;
        }
        const std::string text = payload ? payload->Text : std::string();
        // The same stage counts up; a lower value is the next stage starting (a caption between
        // two stages also ends the line).
        const int percent = ProgressLinePercent(text);
        // "10%" followed by "40%" replaces the line, and so does "40%" followed by "40%". "40%"
        // followed by "5%" starts a new line, and so does any non-percentage line.
        const bool sameStage = percent >= 0 && ProgressPercent >= 0 && percent >= ProgressPercent;
        ProgressPercent = percent;
        if (sameStage)
            ReplaceLastItem(text);
        else
        {
            while (static_cast<int>(Lines->children().size()) > MaxKeptLines)
                Lines->erase(Lines->children().begin());
            AppendItem(text);
        }
        ScrollToLast();
        // Output restarts the silence count, so the indicator waits again before it appears.
        IdleTicks = 0;
    }
    catch (...)
    {
        // A damaged message never stops the GUI.
    }
}

void TLogWindow::WMClear()
{
    try
    {
        Lines->clear();
        RunningPhase = 0;
        // With the rows gone, there is no progress line left to replace.
        ProgressPercent = -1;
    }
    catch (...)
    {
    }
}

void TLogWindow::WMCaption(std::unique_ptr<TMyMessage> payload)
{
    try
    {
        set_title(MakeValidUtf8(payload ? payload->Text : std::string()));
        ProgressPercent = -1; // a new step: its progress gets a line of its own
    }
    catch (...)
    {
    }
}

void TLogWindow::WMClose()
{
    FormClose();
}

void TLogWindow::WMError(std::unique_ptr<TMyMessage> payload)
{
    ShowErrorBox(MakeValidUtf8(payload ? payload->Text : std::string()), "Error");
}

void TLogWindow::Timer1Timer()
{
    // While no indicator is shown, the first three silent ticks only count. The fourth tick, about
    // 2 s of silence, appends the indicator.
    if (IdleTicks < 3 && RunningPhase == 0)
    {
        ++IdleTicks;
        return;
    }
    if (RunningPhase > 0)
        DeleteLastItem();
    // The phase goes 0→1→2→3→1→2→3 and shows texts 0,1,2,0,1,2…, so the word moves left, middle,
    // right and back again. Phase 0 means that no indicator row exists.
    const int shown = RunningPhase == 3 ? 0 : RunningPhase; // phase 3 shows the left text again
    AppendItem(IndicatorTexts[shown]);
    RunningPhase = RunningPhase == 3 ? 1 : RunningPhase + 1;
    ScrollToLast();
    IdleTicks = 0;
}

void TLogWindow::ShowTask(const std::string& what)
{
    Task.set_text(MakeValidUtf8(what));
    Task.show();
}

void TLogWindow::ShowProgress(double fraction, const std::string& text)
{
    // A negative fraction pulses the bar for progress of unknown extent; a fraction above 1 is
    // clamped to 1.
    if (fraction >= 0)
        Progress.set_fraction(fraction > 1 ? 1.0 : fraction);
    else
        Progress.pulse();
    Progress.set_text(MakeValidUtf8(text));
    Progress.show();
}

void TLogWindow::Button1Click()
{
    // The flag is in the shared state, so workers still read it after the window is gone; FormShow
    // clears it each time the window is shown.
    State->Break = true;
}

void TLogWindow::FormShow()
{
    State->Break = false;
}

void TLogWindow::FormClose()
{
    // A second call, such as a WMClose after the user has closed the window, returns here, so the
    // deletion is never scheduled twice.
    if (Closing)
        return;
    Closing = true;
    Timer1.disconnect();
    State->Alive = false;
    // Leaving the registry at once means that Drain drops any posts still queued for this id.
    Registry().erase(WindowId);
    hide();
    // Deleted from the main loop, not from inside one of its own handlers.
    Glib::signal_idle().connect_once([this] { delete this; });
}

bool TLogWindow::on_delete_event(GdkEventAny*)
{
    FormClose();
    // Returning true stops GTK's default destruction; FormClose hides the window and schedules the
    // delete.
    return true;
}

std::vector<std::string> TLogWindow::Items() const
{
    std::vector<std::string> items;
    for (const auto& row : Lines->children())
        items.push_back(Glib::ustring(row[Columns.Text]).raw());
    return items;
}

// ---- router ------------------------------------------------------------------------------------

TLogRouter& TLogRouter::Instance()
{
    // Built on the first call; the Dispatcher member delivers its handler in the thread where it
    // was created, which is why that first call belongs on the GUI thread.
    static TLogRouter router;
    return router;
}

TLogRouter::TLogRouter()
{
    Wake.connect(sigc::mem_fun(*this, &TLogRouter::Drain));
}

void TLogRouter::Post(int windowId, int number, std::string text)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        // A payload is made for every post, even for an empty text.
        Pending.push_back({windowId, number, std::make_unique<TMyMessage>(std::move(text))});
    }
    Wake.emit(); // outside the lock: Drain takes it
}

void TLogRouter::Drain()
{
    // One message at a time: a handler that runs a nested loop (the error box) may drain again,
    // and the order of the posts must hold.
    while (true)
    {
        TPosted posted;
        {
            std::lock_guard<std::mutex> lock(Lock);
            if (Pending.empty())
                return;
            // The post is moved out under the lock and dispatched without it, so handlers and
            // other threads can post meanwhile without deadlock.
            posted = std::move(Pending.front());
            Pending.pop_front();
        }
        if (TLogWindow* window = TLogWindow::FindById(posted.WindowId))
            window->Dispatch(posted.Number, std::move(posted.Payload));
        // A window that is gone: the post is dropped with its payload.
    }
}

bool TLogWindowTarget::Post(int number, const std::string& text)
{
    if (!State->Alive.load())
        return false;
    TLogRouter::Instance().Post(WindowId, number, text);
    return true;
}

// ---- helpers -----------------------------------------------------------------------------------

TLogHandle CreateLogWindow(const std::string& caption, bool minimised)
{
    // Makes the router, and with it its Dispatcher, on the GUI thread before any worker can post.
    TLogRouter::Instance(); // the dispatcher belongs to the GUI thread
    // The window owns itself; FormClose's idle callback deletes it.
    auto* window = new TLogWindow();
    if (!caption.empty())
        window->set_title(MakeValidUtf8(caption));
    if (minimised)
        window->iconify(); // a job's log window opens minimised
    window->show();
    if (!minimised)
        window->present();
    // The handle shares State, so Break and Alive stay readable after the window is deleted.
    return std::make_shared<TLogWindowTarget>(window->WindowId, window->State);
}

bool LogWindowExists(int id)
{
    return TLogWindow::FindById(id) != nullptr;
}

TLogWindow* LogWindowOf(const TLogHandle& window)
{
    // A handle of another TLogTarget kind gives null here.
    auto* handle = dynamic_cast<TLogWindowTarget*>(window.get());
    return handle ? TLogWindow::FindById(handle->WindowId) : nullptr;
}

void ProcessPendingEvents()
{
    // iteration(false) does not block, so the loop ends once the queue is empty.
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

void CloseLogWindow(const TLogHandle& window, int firstPauseMs, int pollPauseMs)
{
    try
    {
        auto* handle = dynamic_cast<TLogWindowTarget*>(window.get());
        if (!handle || !LogWindowExists(handle->WindowId))
            return;
        const int id = handle->WindowId;
        // The close runs only when the GUI thread drains the router; this thread does that itself
        // in ProcessPendingEvents. With the defaults, it sleeps 100 ms, finds the window still
        // present, sleeps 1000 ms, processes events (Drain, then FormClose, which removes the id),
        // and returns after about 1.1 s.
        handle->Post(WM_CLOSELOG, std::string());
        std::this_thread::sleep_for(std::chrono::milliseconds(firstPauseMs));
        while (LogWindowExists(id))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(pollPauseMs));
            ProcessPendingEvents();
        }
    }
    catch (...)
    {
    }
}

} // namespace sonvexa
