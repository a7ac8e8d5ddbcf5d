// What the window tests share: a dialog answerer driven by the test, pumping the main loop until
// something holds, screenshots, a scratch directory and audio fixtures made with ffmpeg.
#pragma once

#include "gui/Dialogs.h"
#include "gui/JobHost_gtk.h"

#include <gtkmm.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sonvexa::test
{

// Answers dialogs from queues the test fills; an empty queue answers "cancel". Messages are
// recorded (text, title) instead of shown.
class TScriptedDialogs : public TDialogs
{
public:
    bool ExecuteOpen(TOpenDialog& dialog) override;
    bool ExecuteSave(TSaveDialog& dialog) override;
    bool ExecuteSelectDirectory(TSelectDirectoryDialog& dialog) override;
    void ShowMessage(const std::string& text, const std::string& title) override;
    void ShowNotice(const std::string& text, const std::string& title) override;
    // Recorded as a message or notice, and its text once more in Failures (the error icon).
    void ShowFailure(const std::string& text, const std::string& title, bool wait) override;

    std::deque<std::function<bool(TOpenDialog&)>> Opens;
    std::deque<std::function<bool(TSaveDialog&)>> Saves;
    std::deque<std::function<bool(TSelectDirectoryDialog&)>> Directories;
    std::vector<std::pair<std::string, std::string>> Messages;
    std::vector<std::pair<std::string, std::string>> Notices; // boxes that do not wait
    std::vector<std::string> Failures;                        // texts of boxes with the error icon
    std::vector<TOpenDialog> SeenOpens;                       // the dialogs as they were when shown
    std::vector<TSaveDialog> SeenSaves;
};

// The answerer installed for the whole test program (fresh queues per test: Reset()).
TScriptedDialogs& Scripted();
void ResetScripted();

// Answers: pick these files / save under this path (completed as the real dialog does).
std::function<bool(TOpenDialog&)> Pick(std::vector<std::string> files);
std::function<bool(TSaveDialog&)> SaveAs(std::string path);

// Processes events until `done` holds or `timeoutMs` passed; returns whether it holds.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Processes events for about `ms` (lets windows map and draw).
void PumpFor(int ms);
// Short pauses for the jobs a window test starts (settling, encoding, retries, closing the log
// window) and no free-space demand: the behaviour is the same, the test is quicker.
void UseShortJobPauses(TGtkJobHost& host, int settleMs = 20);
// Runs `act` once `when` holds, from the main loop (modal windows and the batch driver's waits
// process events, so this runs while they are up and the test can answer them).
void WhenThen(std::function<bool()> when, std::function<void()> act);

// Shows the window (restored, raised), lets it draw and writes <build>/screenshots/<name>.png.
// Returns the path; empty when the grab failed.
std::string SaveScreenshot(Gtk::Window& window, const std::string& name);

// True when the window was mapped asking the window manager for the iconic (minimised) state.
bool AskedForIconicState(Gtk::Window& window);

// The title-bar close, as the window manager sends it.
void SendDelete(Gtk::Window& window);
// A key pressed and released in the window, through the toolkit's event dispatch (so a grab of
// a modal window applies to it as to a real key).
void SendKey(Gtk::Window& window, unsigned keyval);
// A click of the left button on the button, through the toolkit's event dispatch (grabs apply).
void SendClick(Gtk::Button& button);
// Where the widget lies on the screen; false when it is not shown.
bool ScreenRectOf(Gtk::Widget& widget, int& left, int& top, int& width, int& height);

// A fresh directory under the temporary directory, removed with the object.
class TScratchDir
{
public:
    TScratchDir();
    ~TScratchDir();
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    std::string Dir;
};

// Runs ffmpeg (the one beside the test program) with the arguments; true when it made `output`.
bool MakeWithFFmpeg(const std::vector<std::string>& args, const std::string& output);
// `seconds` of a tone on `channels` channels (2 or 6) at `rate` Hz, with a title tag.
bool MakeTone(const std::string& path, int channels, int rate, double seconds, const std::string& title);
// A short video without any audio stream.
bool MakeVideoOnly(const std::string& path);

// Writes a text file (lines joined with '\n').
void WriteLines(const std::string& path, const std::vector<std::string>& lines);

// Sets HOME for the rest of the test (restored by the object).
class THomeDir
{
public:
    explicit THomeDir(const std::string& dir);
    ~THomeDir();

private:
    std::string Old;
    bool Had;
};

// Sets an environment variable for the guard's lifetime, then puts back what was there.
class TEnvGuard
{
public:
    TEnvGuard(const char* name, const std::string& value) : Name(name)
    {
        const char* old = std::getenv(name);
        Had = old != nullptr;
        Old = old ? old : "";
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvGuard()
    {
        if (Had)
            ::setenv(Name, Old.c_str(), 1);
        else
            ::unsetenv(Name);
    }

private:
    const char* Name;
    std::string Old;
    bool Had;
};

} // namespace sonvexa::test
