// What the DVD rip and the media-file extraction share once the command is known: the target
// that must never be the file being read, the run with its output shown in a log window, and the
// verdict on what the run left behind. The desktop windows and sonvexa-convert both run on it.
#pragma once

#include "commands/LogTarget.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sonvexa
{

// Caption of the log window while a track is written, kept letter for letter.
constexpr const char* ReadAudioStreamCaption = "Read audio stream";

class TProcess;

// Passes every post on to a log window (which may be null or gone) and keeps the last output
// lines, so that a failed run can be told with the tool's own last words. Any thread.
class TTailLog : public TLogTarget
{
public:
    explicit TTailLog(TLogWindow inner, std::size_t keep = 8) : Inner(std::move(inner)), Keep(keep) {}

    bool Post(int number, const std::string& text) override;
    // The window's Break, or PressBreak (a headless caller's interrupt).
    bool BreakPressed() const override;
    bool Exists() const override { return !Inner || Inner->Exists(); }

    void PressBreak() { Break.store(true); }
    std::vector<std::string> Tail() const; // oldest first

    // Called for every output line (headless progress); any thread that posts.
    std::function<void(const std::string&)> OnLine;

private:
    TLogWindow Inner;
    std::size_t Keep;
    std::atomic<bool> Break{false};
    mutable std::mutex Lock;
    std::deque<std::string> Lines;
};

// Empty when `target` may be replaced; otherwise why not: it is the source file itself, the DVD
// location (an image or device) itself, or an existing file inside the DVD location's folder.
// Compared by device and inode after links are resolved, so another spelling of the same file
// is caught too. `source` and `dvdLocation` may be empty.
std::string TargetRefusal(const std::string& target, const std::string& source,
                          const std::string& dvdLocation);

// True when `fileName` holds a result: it exists and is not empty; a WAV file also needs at
// least one byte after the start of its data chunk.
bool ResultWritten(const std::string& fileName);

struct TExtractResult
{
    bool Complete = false;
    bool Broken = false; // stopped with Break
    int ExitCode = -1;
    std::string Message; // for the user when not Complete
};

// Runs one extraction into `target`: deletes an existing target first (the caller has checked
// TargetRefusal), runs `process` with RunCommandLogged under `caption` into `log`, and judges the
// result: complete only when the tool ended with status 0 without a Break and left a non-empty
// result. An incomplete result is removed (everything under the target name came from this run).
// `toolName` names the tool in the message. Throws EProcessError when the tool cannot be started
// and std::runtime_error when an existing target cannot be deleted. GUI thread of a window, or
// the main thread of a headless caller.
TExtractResult RunExtraction(TProcess& process, const std::string& caption,
                             const std::shared_ptr<TTailLog>& log, const std::function<void()>& pump,
                             const std::string& target, const std::string& toolName);

} // namespace sonvexa
