/*
 * Supplies what the window tests share: a dialog replacement that answers open, save and directory
 * dialogs from queued callbacks and records messages, main-loop pumping with deadlines, synthetic
 * GDK events, screenshots, scratch directories, ffmpeg fixtures and HOME restoring. One
 * TScriptedDialogs lives in a function-local shared_ptr. Scripted() creates it on first use, and
 * ResetScripted() replaces it and hands the new one to SetDialogs so the application's dialog
 * calls reach it. A test queues answers such as Pick or SaveAs before the window action, and each
 * Execute call consumes the oldest one.
 */
#include "support/GuiTest.h"

#include "app/MainWindowRules.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace sonvexa::test
{

bool TScriptedDialogs::ExecuteOpen(TOpenDialog& dialog)
{
    // The copy is taken before the answer runs, so SeenOpens shows what the window put into the
    // dialog, not what the answer changed.
    SeenOpens.push_back(dialog);
    // An empty queue returns false, which the window treats as a cancel; the dialog is still
    // recorded.
    if (Opens.empty())
        return false;
    // The answer leaves the queue before it runs, so an answer that opens another dialog or queues
    // more answers does not meet itself again.
    auto answer = std::move(Opens.front());
    Opens.pop_front();
    return answer(dialog);
}

bool TScriptedDialogs::ExecuteSave(TSaveDialog& dialog)
{
    SeenSaves.push_back(dialog);
    if (Saves.empty())
        return false;
    auto answer = std::move(Saves.front());
    Saves.pop_front();
    return answer(dialog);
}

bool TScriptedDialogs::ExecuteSelectDirectory(TSelectDirectoryDialog& dialog)
{
    if (Directories.empty())
        return false;
    auto answer = std::move(Directories.front());
    Directories.pop_front();
    return answer(dialog);
}

void TScriptedDialogs::ShowMessage(const std::string& text, const std::string& title)
{
    Messages.emplace_back(text, title);
}

void TScriptedDialogs::ShowNotice(const std::string& text, const std::string& title)
{
    Notices.emplace_back(text, title);
}

void TScriptedDialogs::ShowFailure(const std::string& text, const std::string& title, bool wait)
{
    Failures.push_back(text);
    TDialogs::ShowFailure(text, title, wait);
}

namespace
{
std::shared_ptr<TScriptedDialogs>& Installed()
{
    static std::shared_ptr<TScriptedDialogs> dialogs;
    return dialogs;
}
} // namespace

TScriptedDialogs& Scripted()
{
    if (!Installed())
        ResetScripted();
    return *Installed();
}

void ResetScripted()
{
    // A fresh object drops the previous test's queued answers and records; SetDialogs must get it
    // because the installed one is replaced.
    Installed() = std::make_shared<TScriptedDialogs>();
    SetDialogs(Installed());
}

std::function<bool(TOpenDialog&)> Pick(std::vector<std::string> files)
{
    // Files gets the whole list and FileName its first entry: Pick({"a.wav","b.wav"}) sets
    // FileName "a.wav" and returns true, while Pick({}) clears both and returns false, like a
    // cancel.
    return [files](TOpenDialog& dialog)
    {
        dialog.Files = files;
        dialog.FileName = files.empty() ? std::string() : files.front();
        return !files.empty();
    };
}

std::function<bool(TSaveDialog&)> SaveAs(std::string path)
{
    return [path](TSaveDialog& dialog)
    {
        dialog.FileName = CompleteSaveName(path, dialog.Filter, dialog.FilterIndex, dialog.DefaultExt);
        return true;
    };
}

void WhenThen(std::function<bool()> when, std::function<void()> act)
{
    // Polled every 20 ms; returning true keeps the timer and false removes it, so act runs once.
    // Nested loops on the default context, such as a modal run, still dispatch it.
    Glib::signal_timeout().connect(
        [when, act]
        {
            if (!when())
                return true;
            act();
            return false;
        },
        20);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done is tested before the deadline, so a condition that already holds returns true even with
    // a zero timeout.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Handles one pending event without blocking, or sleeps 5 ms when none waits so the loop
        // does not spin; the deadline can be overrun by one event's handling.
        if (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

void UseShortJobPauses(TGtkJobHost& host, int settleMs)
{
    TTimingPolicy& timing = host.Timing;
    timing.SettleBeforeCloseMs = settleMs;
    timing.SettleAfterCloseMs = settleMs;
    timing.PauseBeforeEncodeMs = settleMs;
    timing.FreeSpaceStereoGiB = 0;
    timing.FreeSpaceSurroundGiB = 0;
    timing.RetryCount = 2;
    timing.RetryPauseMs = 20;
    host.CloseFirstPauseMs = 10;
    host.ClosePollPauseMs = 50;
}

std::string SaveScreenshot(Gtk::Window& window, const std::string& name)
{
    // Shown, restored and raised, then given 300 ms to map and draw before its GdkWindow is read.
    window.show();
    window.deiconify();
    window.present();
    PumpFor(300);
    Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window();
    if (!gdkWindow)
        return std::string();
    gdkWindow->raise();
    // Pending redraws of the window and its children are done now, and the display sync waits
    // until the X server has handled them, so the copied pixels are current.
    gdkWindow->process_updates(true);
    gdk_display_sync(gdk_display_get_default());
    PumpFor(200);
    int width = 0;
    int height = 0;
    gdkWindow->get_size(width, height);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(nullptr, GDK_DRAWABLE(gdkWindow->gobj()), nullptr, 0, 0,
                                                     0, 0, width, height);
    if (!pixbuf)
        return std::string();
    std::filesystem::create_directories(SONVEXA_SCREENSHOT_DIR);
    const std::string path = std::string(SONVEXA_SCREENSHOT_DIR) + "/" + name + ".png";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    if (error)
        g_error_free(error);
    g_object_unref(pixbuf);
    return saved ? path : std::string();
}

void SendDelete(Gtk::Window& window)
{
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The window must be realised. The event holds its own reference, which gdk_event_free drops,
    // hence the g_object_ref.
    event->any.window = static_cast<GdkWindow*>(g_object_ref(window.get_window()->gobj()));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void SendKey(Gtk::Window& window, unsigned keyval)
{
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE})
    {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = static_cast<GdkWindow*>(g_object_ref(window.get_window()->gobj()));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void SendClick(Gtk::Button& button)
{
    GdkWindow* target = gtk_button_get_event_window(button.gobj());
    // The pointer enters the button, then button 1 goes down and up inside it.
    GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
    // A GtkButton emits clicked on release only while it counts the pointer as inside, which this
    // enter sets.
    enter->crossing.window = static_cast<GdkWindow*>(g_object_ref(target));
    enter->crossing.detail = GDK_NOTIFY_ANCESTOR;
    enter->crossing.mode = GDK_CROSSING_NORMAL;
    gtk_main_do_event(enter);
    gdk_event_free(enter);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
    {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = static_cast<GdkWindow*>(g_object_ref(target));
        event->button.button = 1;
        event->button.x = 2;
        event->button.y = 2;
        event->button.time = GDK_CURRENT_TIME;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

bool ScreenRectOf(Gtk::Widget& widget, int& left, int& top, int& width, int& height)
{
    Gtk::Widget* toplevel = widget.get_toplevel();
    if (!toplevel || !toplevel->get_window() || !widget.get_visible())
        return false;
    int originX = 0;
    int originY = 0;
    toplevel->get_window()->get_origin(originX, originY);
    int x = 0;
    int y = 0;
    if (!widget.translate_coordinates(*toplevel, 0, 0, x, y))
        return false;
    // Screen position is the toplevel's origin plus the widget's offset in it: origin (100,50) and
    // offset (10,20) give left 110 and top 70.
    left = originX + x;
    top = originY + y;
    width = widget.get_allocation().get_width();
    height = widget.get_allocation().get_height();
    return true;
}

TScratchDir::TScratchDir()
{
    static int counter = 0;
    // The process id and a per-process counter keep directories apart: the second one in process
    // 4321 ends in "sonvexa-gui-4321-2". A leftover of that name is removed first.
    Dir = TempDirectory() + "sonvexa-gui-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
}

TScratchDir::~TScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

bool MakeWithFFmpeg(const std::vector<std::string>& args, const std::string& output)
{
    TProcess process;
    process.Executable = FindFFmpeg();
    process.Parameters = {"-hide_banner", "-loglevel", "error", "-y"};
    process.Parameters.insert(process.Parameters.end(), args.begin(), args.end());
    process.Parameters.push_back(output);
    process.Execute();
    char buffer[4096];
    // Output is read into a scratch buffer and discarded until the pipe closes, so the child does
    // not stall on a full pipe before WaitOnExit.
    while (!process.OutputClosed())
        process.Read(buffer, sizeof buffer, 200);
    return process.WaitOnExit() == 0 && FileExists(output);
}

bool MakeTone(const std::string& path, int channels, int rate, double seconds, const std::string& title)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                                         ":duration=" + FloatToStrG(seconds)};
    // Six channels copy the one sine channel into all six of a 5.1 layout with the pan filter; any
    // other count goes to -ac, so 2 gives "-ac 2".
    if (channels == 6)
        args.insert(args.end(), {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"});
    else
        args.insert(args.end(), {"-ac", std::to_string(channels)});
    args.insert(args.end(), {"-metadata", "title=" + title, "-metadata", "artist=Fixture Artist"});
    return MakeWithFFmpeg(args, path);
}

bool MakeVideoOnly(const std::string& path)
{
    return MakeWithFFmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-an", "-c:v", "mpeg4"}, path);
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines)
        out << line << '\n';
}

THomeDir::THomeDir(const std::string& dir)
{
    const char* old = std::getenv("HOME");
    // Had separates an unset HOME from an empty one, so the destructor can unset it rather than
    // set it empty.
    Had = old != nullptr;
    Old = old ? old : "";
    ::setenv("HOME", dir.c_str(), 1);
}

THomeDir::~THomeDir()
{
    if (Had)
        ::setenv("HOME", Old.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace sonvexa::test
