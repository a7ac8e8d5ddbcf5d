// What the DVD rip and the media-file extraction share once the command is known: the target
// that must never be the file being read, the run with its output shown in a log window, and the
// verdict on what the run left behind. The desktop windows and sonvexa-convert both run on it.
//
// Threads: RunExtraction, ReadAnnouncedSeconds and MeasureAudioSeconds on the thread that runs the
// extraction (a window's GUI thread, or sonvexa-convert's main thread), which also runs `pump`; a
// TTailLog may be posted to from any thread; the pure functions on any thread.
// Failure: a failed extraction is a TExtractResult with its reason, never a result under the final
// name. Thrown: EProcessError when a tool cannot be started, std::runtime_error when an old target
// cannot be deleted (no part file is left either way).
// Ownership: the result is written under a part name this unit reserves and removes unless it is
// renamed into place; the caller owns the TTailLog through its shared handle; the rest is returned
// by value.
#pragma once

#include "commands/LogTarget.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvexa
{

// Caption of the log window while a track is written, kept letter for letter.
constexpr const char* ReadAudioStreamCaption = "Read audio stream";

// Passes every post on to a log window (which may be null or gone) and keeps the last output
// lines, so that a failed run can be told with the tool's own last words. It also keeps what the
// tool says about writing its output: the lines that tell of a failed write, and mplayer's count
// of the bytes it dumped. Any thread.
class TTailLog : public TLogTarget
{
public:
    explicit TTailLog(TLogHandle inner, std::size_t keep = 8) : Inner(std::move(inner)), Keep(keep) {}

    bool Post(int number, const std::string& text) override;
    // The window's Break, or PressBreak (a headless caller's interrupt).
    bool BreakPressed() const override;
    bool Exists() const override { return !Inner || Inner->Exists(); }

    void PressBreak() { Break.store(true); }
    std::vector<std::string> Tail() const; // oldest first
    // The first line in which the tool tells of a failed write ("No space left on device",
    // "Error writing ...", ...), or "".
    std::string WriteError() const;
    // The byte count of mplayer's "dump: N bytes written to ..." line; -1 when there was none.
    long long DumpedBytes() const;

    // Called for every output line (headless progress); any thread that posts.
    std::function<void(const std::string&)> OnLine;

private:
    TLogHandle Inner;
    std::size_t Keep;
    std::atomic<bool> Break{false};
    mutable std::mutex Lock;
    std::deque<std::string> Lines;
    std::string FirstWriteError;
    long long Dumped = -1;
};

// Empty when `target` may be written; otherwise why not: it is the source file itself, the DVD
// location (an image or device) itself, an existing file inside the DVD location's folder, or a
// name taken by something other than a regular file (a folder, device, FIFO or socket, also at
// the end of a link), which a result must never be written into. Compared by device and inode
// after links are resolved, so another spelling of the same file is caught too. `source` and
// `dvdLocation` may be empty. Any thread.
std::string TargetRefusal(const std::string& target, const std::string& source,
                          const std::string& dvdLocation);

// True when `fileName` holds a result: it exists and is not empty; a WAV file also needs at
// least one byte after the start of its data chunk.
bool ResultWritten(const std::string& fileName);

// The length in seconds that a DVD entry announces ("Title 2, Length 95.20 sec. , ..."); -1 when
// it names none. Pure.
double EntryLengthSeconds(const std::string& entry);

// The length in seconds that ffmpeg's report about a file announces for stream `specifier`
// ("0:1"): the stream's own DURATION tag when the container keeps one, else the file's Duration.
// -1 when the report names none. Only lines with ffmpeg's own indentation are read. Pure.
double AnnouncedStreamSeconds(const std::vector<std::string>& report, const std::string& specifier);

// Asks ffmpeg (`ffmpeg`, a full path) about `fileName` and returns AnnouncedStreamSeconds of its
// report. pump() runs before every read (GUI callers). Throws EProcessError when ffmpeg cannot be
// started.
double ReadAnnouncedSeconds(const std::string& ffmpeg, const std::string& fileName,
                            const std::string& specifier, const std::function<void()>& pump);

// The length in seconds of the first audio stream of `fileName` as ffmpeg reads it packet by
// packet (stream copy into nothing, so nothing is decoded); -1 when ffmpeg finds no audio in it.
// Throws EProcessError when ffmpeg cannot be started.
double MeasureAudioSeconds(const std::string& ffmpeg, const std::string& fileName,
                           const std::function<void()>& pump);

// How far a result may fall short of the announced length before it counts as cut short.
constexpr double ShortfallToleranceSeconds = 1.0;

// One extraction: the tool, how it writes into a given file, where the result goes and what it
// should hold.
struct TExtraction
{
    std::string Executable; // full path of mplayer or ffmpeg
    std::string ToolName;   // "mplayer" or "ffmpeg", in messages
    // The tool's arguments that write the track into `file` (a name in the target's folder).
    std::function<std::vector<std::string>(const std::string& file)> Arguments;
    std::string Target;           // the final name
    double AnnouncedSeconds = -1; // the track's length as listed; negative: not known
    std::string Announcer;        // who announced it, in messages: "the DVD", "the file"
    std::string FFmpeg;           // full path of ffmpeg, which measures the result; "": not measured
    std::string Caption = ReadAudioStreamCaption;
};

struct TExtractResult
{
    bool Complete = false;
    bool Broken = false; // stopped with Break
    int ExitCode = -1;
    double MeasuredSeconds = -1; // what the result holds, when it was measured
    std::string Message;         // for the user when not Complete
};

// Runs one extraction. The track is written under a hidden part name in the target's folder
// (made here, exclusively) and renamed onto the target only when it is whole: the tool ended
// with status 0 without a Break, told of no failed write, left sound that reached the disk, and
// (when a length was announced and ffmpeg is given) holds the announced length less at most
// ShortfallToleranceSeconds. Otherwise the part is removed and nothing is under the target name;
// the message gives the reason, both lengths when they are known, and the tool's last lines. An
// existing target is deleted first (the caller has checked TargetRefusal, which is checked again
// before anything is deleted or renamed). Throws EProcessError when the tool cannot be started
// and std::runtime_error when an existing target cannot be deleted; no part is left then. GUI
// thread of a window, or the main thread of a headless caller.
TExtractResult RunExtraction(const TExtraction& extraction, const std::shared_ptr<TTailLog>& log,
                             const std::function<void()>& pump);

} // namespace sonvexa
