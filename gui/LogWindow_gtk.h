// The log window: the latest output lines of a command or job, a caption naming the current step,
// a moving "Running" line while nothing is printed, and a Break button.
//
// Threads: windows live on the GUI thread only. Writers on any thread reach a window through a
// TLogHandle (commands/LogTarget.h) that holds the window's id and a shared Break flag;
// posts are queued by the router and dispatched on the GUI thread to the window with that id, or
// dropped when it is gone. The Break flag lives in the shared state, so it outlives the window.
// Failure: a post to a window that is gone answers false and is dropped; CloseLogWindow swallows
// every error; nothing else here throws of its own.
// Ownership: each window owns itself: CreateLogWindow makes it and it deletes itself once closed.
// Jobs and runners hold only shared handles (TLogWindowTarget) and the shared state behind them.
#pragma once

#include "commands/LogTarget.h"

#include <gtkmm.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvexa
{

// The payload of the add-line, caption and error messages.
struct TMyMessage
{
    explicit TMyMessage(std::string text) : Text(std::move(text)) {}
    std::string Text;
};

// State a window shares with every handle to it; outlives the window.
struct TLogWindowState
{
    std::atomic<bool> Break{false};
    std::atomic<bool> Alive{true};
};

// The WindowId of the next log window; 0 at program start. GUI thread only.
extern int NextWindowId;

class TLogWindow : public Gtk::Window
{
public:
    // GUI thread. Takes WindowId from NextWindowId and counts it on; registers the window so that
    // posts for its id reach it.
    TLogWindow();
    ~TLogWindow() override;

    // GUI thread. The live window with this id, or null.
    static TLogWindow* FindById(int id);

    // GUI thread. Runs the handler of message `number`; unknown numbers are ignored.
    void Dispatch(int number, std::unique_ptr<TMyMessage> payload);

    void WMAddLine(std::unique_ptr<TMyMessage> payload);
    void WMClear();
    void WMCaption(std::unique_ptr<TMyMessage> payload);
    void WMClose();
    void WMError(std::unique_ptr<TMyMessage> payload);

    // Every 500 ms: counts silent ticks and moves the running indicator.
    void Timer1Timer();
    // "Break".
    void Button1Click();
    void FormShow();
    // Closing by hand or by WMClose: the window leaves the registry at once and is deleted when
    // the GUI thread is idle again.
    void FormClose();

    bool BreakPressed() const { return State->Break.load(); }
    std::vector<std::string> Items() const; // the list's lines, oldest first

    // The message box of WMError (text, title); replaced by tests. Default: a modal GTK box.
    static std::function<void(const std::string&, const std::string&)> ShowErrorBox;

    int WindowId;
    int RunningPhase = 0;
    int IdleTicks = 0;
    // The last output line is a stage's progress line ("N%") showing this percentage, or -1. A
    // stage's next progress line takes its place instead of adding one: the list shows a stage's
    // progress as one line that counts up.
    int ProgressPercent = -1;
    std::shared_ptr<TLogWindowState> State = std::make_shared<TLogWindowState>();

    Gtk::VBox Layout;
    Gtk::ScrolledWindow StdoutScroll;
    Gtk::TreeView Stdout;
    Gtk::HBox ButtonRow;
    Gtk::Button Button1;

private:
    struct TColumns : Gtk::TreeModelColumnRecord
    {
        TColumns() { add(Text); }
        Gtk::TreeModelColumn<Glib::ustring> Text;
    };
    TColumns Columns;
    Glib::RefPtr<Gtk::ListStore> Lines;
    sigc::connection Timer1;
    bool Closing = false;

    void AppendItem(const std::string& text);
    void ReplaceLastItem(const std::string& text);
    void DeleteLastItem();
    void ScrollToLast();
    bool on_delete_event(GdkEventAny* event) override;
};

// Queues posts from any thread and hands them to their windows on the GUI thread.
class TLogRouter
{
public:
    // The one router. First call on the GUI thread (CreateLogWindow does it), after the toolkit
    // was initialised.
    static TLogRouter& Instance();

    void Post(int windowId, int number, std::string text); // any thread
    void Drain();                                          // GUI thread

private:
    TLogRouter();
    struct TPosted
    {
        int WindowId;
        int Number;
        std::unique_ptr<TMyMessage> Payload;
    };
    std::mutex Lock;
    std::deque<TPosted> Pending;
    Glib::Dispatcher Wake;
};

// A handle to one log window; what jobs and runners hold.
class TLogWindowTarget : public TLogTarget
{
public:
    TLogWindowTarget(int windowId, std::shared_ptr<TLogWindowState> state)
        : WindowId(windowId), State(std::move(state))
    {
    }
    bool Post(int number, const std::string& text) override;
    bool BreakPressed() const override { return State->Break.load(); }
    bool Exists() const override { return State->Alive.load(); }

    const int WindowId;

private:
    std::shared_ptr<TLogWindowState> State;
};

// GUI thread. Creates a log window, shows it minimised and returns its handle. A `caption` other
// than "" replaces the initial "infoRegel" before the window is shown, so the window never
// appears under that name when its owner knows a better one.
TLogHandle CreateLogWindow(const std::string& caption = std::string());

// GUI thread. True while a log window with this id exists.
bool LogWindowExists(int id);

// GUI thread. Posts the close and waits, processing pending events, until the window is gone;
// returns at once for a window the user already closed. The pauses are the program's own (100 ms,
// then 1 s between looks) unless a caller chooses shorter ones. Swallows every error.
void CloseLogWindow(const TLogHandle& window, int firstPauseMs = 100, int pollPauseMs = 1000);

// GUI thread. The window behind a handle, or null when it is gone (tests and screenshots).
TLogWindow* LogWindowOf(const TLogHandle& window);

// GUI thread. Processes every pending toolkit event.
void ProcessPendingEvents();

} // namespace sonvexa
