/*
 * Lists a DVD's titles through mplayer or a media file's audio tracks through ffmpeg, and extracts
 * one numbered entry of that list into a file. RunExtractionCommand finds ffmpeg when it is needed
 * and lets ListEntries build the listing. Extract then takes the entry and its tool, the target
 * file and a TExtraction, and runs it with a terminal log whose Break follows SIGINT and SIGTERM.
 * Each step prints its own reason on standard error and returns an exit code, and the caller stops
 * at the first non-zero one. Standard output gets only the listing or the written path.
 */
#include "cli/Extract.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/DvdTracks.h"
#include "sources/Extraction.h"
#include "sources/MediaFileTracks.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Set only by OnInterrupt, whose handlers Extract installs after every refusal has passed, and
// read through TTerminalLog::BreakPressed.
std::atomic<bool> Interrupted{false};

// Does nothing but set the flag; the running tool stops when the extraction next asks
// BreakPressed.
void OnInterrupt(int)
{
    Interrupted.store(true);
}

// What is left of a terminal control sequence once the line splitter has cut at its escape byte
// (mplayer ends every status line with one): "[J", "[2K", ... Nothing to show.
bool IsEscapeRemnant(const std::string& line)
{
    // Accepts 2 to 8 characters: '[', then digits or ';', then one letter. "[2K" and "[J" pass;
    // "[2K x" fails on the space, and "Title" fails on its first character.
    if (line.size() < 2 || line.size() > 8 || line[0] != '[')
        return false;
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        if ((line[i] < '0' || line[i] > '9') && line[i] != ';')
            return false;
    const char last = line.back();
    return (last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z');
}

// The tool's output on the terminal, and Ctrl-C as the Break button.
class TTerminalLog : public TTailLog
{
public:
    // Passes no window to the base. Terminal tests standard error (fd 2), since every line is
    // written there.
    TTerminalLog() : TTailLog(nullptr), Terminal(isatty(2) != 0)
    {
        // On a terminal, carriage return plus erase-line redraws the same row, cut to 150
        // characters.
        OnLine = [this](const std::string& line)
        {
            if (IsEscapeRemnant(line))
                return;
            // On a terminal the latest line is redrawn in place; a log file gets every line.
            if (Terminal)
                std::cerr << "\r\x1b[2K" << line.substr(0, 150) << std::flush;
            else
                std::cerr << line << "\n";
            // True only after a line was redrawn in place, because the cursor then stays at that
            // line's end.
            Pending = Terminal;
        };
    }
    // Break is pressed by a signal or by the base's own Break.
    bool BreakPressed() const override { return Interrupted.load() || TTailLog::BreakPressed(); }
    // Call this before any later message on standard error so it does not land on the progress
    // row; a second call prints nothing.
    void Finish()
    {
        if (Pending)
            std::cerr << "\n";
        Pending = false;
    }

private:
    bool Terminal;
    bool Pending = false;
};

struct TListing
{
    // 1 for an unreadable source or an empty list, 2 for a missing tool; ListEntries sets it and
    // returns at once.
    int Status = 0; // non-zero: stop with it (the reason was printed)
    std::vector<std::string> Entries;
    std::string Location; // DVD location or media file, absolute
};

// Both must succeed: the path exists, and access grants read permission to the process's real
// user.
bool Readable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && access(path.c_str(), R_OK) == 0;
}

// Returns at the first failure with Status set and the reason printed; Entries are filled only
// when Status stays 0.
TListing ListEntries(const TCliOptions& options)
{
    TListing listing;
    if (options.Dvd)
    {
        // A location given is used as it is (never another drive instead); none given: the first
        // drive, as there is no one to ask which.
        listing.Location = options.DvdLocation.empty()
                               ? DvdTracks::FindDVDLocation("", DefaultDrivePrefix, nullptr)
                               : AbsolutePath(options.DvdLocation);
        if (listing.Location.empty() || !Readable(listing.Location))
        {
            std::cerr << "sonvexa-convert: " << DVDNoDriveText
                      << (options.DvdLocation.empty() ? "" : " at \"" + options.DvdLocation + "\"") << "\n";
            listing.Status = 1;
            return listing;
        }
        // Any outcome other than Listed or NoTitles falls to the default branch and gives status
        // 2.
        const DvdTracks::TDVDListing dvd = DvdTracks::ListDVD(listing.Location, FindMPlayer, {});
        switch (dvd.Outcome)
        {
        case DvdTracks::TDVDListOutcome::Listed:
            listing.Entries = dvd.Entries;
            break;
        case DvdTracks::TDVDListOutcome::NoTitles:
            std::cerr << "sonvexa-convert: mplayer finds no DVD titles at \"" << listing.Location
                      << "\" (no disc, or a disc it cannot read)\n";
            listing.Status = 1;
            return listing;
        default:
            std::cerr << "sonvexa-convert: " << DVDNoMPlayerCountText << " (expected " << ProgramDirectory()
                      << "mplayer)\n";
            listing.Status = 2;
            return listing;
        }
    }
    else
    {
        // Uses the first input only; CheckExtractionOptions requires exactly one when --dvd is
        // absent.
        listing.Location = AbsolutePath(options.Inputs.front());
        if (!FileExists(listing.Location) || !Readable(listing.Location))
        {
            std::cerr << "sonvexa-convert: cannot read \"" << options.Inputs.front() << "\"\n";
            listing.Status = 1;
            return listing;
        }
        listing.Entries = MediaFileTracks::ListMediaFile(FFmpegPath, listing.Location, {});
    }
    // Both branches arrive here, so an empty DVD list and a file without audio both give status 1.
    if (listing.Entries.empty())
    {
        std::cerr << "sonvexa-convert: " << MediaNoAudioText << "\n";
        listing.Status = 1;
    }
    return listing;
}

// What the chosen entry is and which program extracts it.
struct TEntryTool
{
    // The list's text for the entry, kept whole for messages and for EntryLengthSeconds.
    std::string Entry;
    // Word is the format word: it becomes the extension of a bare target name and goes to the
    // argument builders.
    std::string Executable, Word, Tool;
    std::string Title, Id;
    // Handed to MediaFileTracks::FormatWord, and from there into the ffmpeg arguments.
    bool Copy = true;
};

// -1 when the entry exists and a program can extract it; else the exit code (reason printed).
int ChooseEntryTool(const TCliOptions& options, const TListing& listing, TEntryTool& chosen)
{
    // ExtractEntry counts from 1: with 5 entries, 3 takes Entries[2], while 6 gives exit 2.
    const int count = static_cast<int>(listing.Entries.size());
    if (options.ExtractEntry > count)
    {
        std::cerr << "sonvexa-convert: there is no entry " << options.ExtractEntry << "; the list has "
                  << count << (count == 1 ? " entry" : " entries") << " (see --list-tracks)\n";
        return 2;
    }
    chosen.Entry = listing.Entries[static_cast<std::size_t>(options.ExtractEntry - 1)];
    if (options.Dvd)
    {
        DvdTracks::getTitleAndAid(chosen.Entry, chosen.Title, chosen.Id);
        chosen.Word = DvdTracks::FormatWord(chosen.Entry);
        chosen.Tool = "mplayer";
        chosen.Executable = FindMPlayer();
        if (chosen.Executable.empty())
        {
            std::cerr << "sonvexa-convert: " << DVDNoMPlayerText << "\n";
            return 2;
        }
    }
    else
    {
        MediaFileTracks::getTitleAndAid(chosen.Entry, chosen.Title, chosen.Id);
        chosen.Word = MediaFileTracks::FormatWord(chosen.Entry, chosen.Copy);
        chosen.Tool = "ffmpeg";
        chosen.Executable = FFmpegPath;
    }
    // An empty Id means the entry has no audio stream, which gives exit 1 rather than 2.
    if (!chosen.Id.empty())
        return -1;
    std::cerr << "sonvexa-convert: entry " << options.ExtractEntry
              << " has no audio track to extract: " << chosen.Entry << "\n";
    return 1;
}

// The file the extraction writes; "" (reason printed) when it may not be written.
std::string ChooseTarget(const TCliOptions& options, const TListing& listing, const std::string& word)
{
    // As the window's save dialog: a name typed without extension gets the format's.
    std::string target = AbsolutePath(options.Output);
    // A target without an extension gets the word: "out" becomes "out." followed by the word, and
    // "out.mka" stays as it is.
    if (ExtractFileExt(ExtractFileName(target)).empty())
        target += "." + word;
    const std::string folder = ExtractFilePath(target);
    if (!CanCreateFilesIn(folder))
    {
        std::cerr << "sonvexa-convert: cannot write into the folder \"" << folder << "\"\n";
        return std::string();
    }
    // The media file goes as the second argument or the DVD location as the third, the other one
    // empty, so TargetRefusal can compare the target with the source.
    const std::string refusal =
        TargetRefusal(target, options.Dvd ? "" : listing.Location, options.Dvd ? listing.Location : "");
    if (refusal.empty())
        return target;
    std::cerr << "sonvexa-convert: " << refusal << "\n";
    return std::string();
}

TExtraction ExtractionOf(const TCliOptions& options, const TListing& listing, const TEntryTool& chosen,
                         const std::string& target)
{
    TExtraction extraction;
    extraction.Executable = chosen.Executable;
    extraction.ToolName = chosen.Tool;
    extraction.Target = target;
    extraction.FFmpeg = FFmpegPath;
    if (options.Dvd)
    {
        // The lambdas capture by value, so the extraction does not depend on chosen or listing
        // once it is built.
        extraction.Arguments = [word = chosen.Word, device = listing.Location, title = chosen.Title,
                                id = chosen.Id](const std::string& file)
        { return DvdTracks::RipArguments(word, file, device, title, id); };
        // A DVD entry's length comes from its list text; a file's length is read by ffmpeg in
        // Extract.
        extraction.AnnouncedSeconds = EntryLengthSeconds(chosen.Entry);
        extraction.Announcer = "the DVD";
    }
    else
    {
        extraction.Arguments =
            [source = listing.Location, id = chosen.Id, copy = chosen.Copy](const std::string& file)
        { return MediaFileTracks::ExtractArguments(source, id, copy, file); };
        extraction.Announcer = "the file";
    }
    return extraction;
}

// Steps in order: entry and tool, target, extraction, signal handlers, log, run. Each refusal
// returns before anything is written.
int Extract(const TCliOptions& options, const TListing& listing)
{
    TEntryTool chosen;
    const int refused = ChooseEntryTool(options, listing, chosen);
    if (refused >= 0)
        return refused;
    const std::string target = ChooseTarget(options, listing, chosen.Word);
    if (target.empty())
        return 1;
    TExtraction extraction = ExtractionOf(options, listing, chosen, target);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const auto log = std::make_shared<TTerminalLog>();
    std::cerr << ReadAudioStreamCaption << ": " << chosen.Entry << "\n";
    TExtractResult result;
    try
    {
        // Inside the try, so that an ffmpeg that cannot be read ends as exit 1 with its message.
        if (!options.Dvd)
            extraction.AnnouncedSeconds = ReadAnnouncedSeconds(FFmpegPath, listing.Location, chosen.Id, {});
        result = RunExtraction(extraction, log, {});
    }
    catch (const std::exception& e)
    {
        // Ends the redrawn row before the error message follows.
        log->Finish();
        std::cerr << "sonvexa-convert: " << e.what() << "\n";
        return 1;
    }
    log->Finish();
    if (!result.Complete)
    {
        std::cerr << "sonvexa-convert: " << result.Message << "\n";
        return 1;
    }
    // Only the written path goes to standard output, so a script can capture it.
    std::cout << target << "\n";
    return 0;
}

} // namespace

bool IsExtractionCommand(const TCliOptions& options)
{
    // --dvd alone also counts, so that CheckExtractionOptions can refuse it with its own message.
    return options.ListTracks || options.ExtractEntry > 0 || options.Dvd;
}

std::string CheckExtractionOptions(const TCliOptions& options)
{
    if (options.ListTracks && options.ExtractEntry > 0)
        return "--list-tracks and --extract go one at a time";
    // Reached with neither --list-tracks nor --extract only when --dvd alone made this an
    // extraction command, hence the wording.
    if (!options.ListTracks && options.ExtractEntry == 0)
        return "--dvd goes with --list-tracks or --extract";
    if (options.Dvd && !options.Inputs.empty())
        return "--dvd names the DVD; no input file goes with it";
    // For a media file exactly one input is allowed: none gives one message, several give another.
    if (!options.Dvd && options.Inputs.size() != 1)
        return options.Inputs.empty() ? "No input file given"
                                      : "Tracks are listed or extracted from one file at a time";
    if (options.ExtractEntry > 0 && options.Output.empty())
        return "--extract needs the output file: -o OUT";
    if (options.ListTracks && !options.Output.empty())
        return "-o goes with --extract, not with --list-tracks";
    return {};
}

int RunExtractionCommand(const TCliOptions& options)
{
    // ffmpeg reads media files, and measures every extracted track.
    if (!options.Dvd || options.ExtractEntry > 0)
    {
        FFmpegPath = FindFFmpeg();
        if (FFmpegPath.empty())
        {
            std::cerr << "sonvexa-convert: ffmpeg not found beside the program (expected "
                      << ProgramDirectory() << "ffmpeg)\n";
            return 2;
        }
    }
    TListing listing;
    try
    {
        // ListEntries may throw when a tool cannot be started or its output cannot be read as a
        // number.
        listing = ListEntries(options);
    }
    catch (const std::exception& e)
    {
        // A tool that cannot be started, or a title count that is no number.
        std::cerr << "sonvexa-convert: " << e.what() << "\n";
        return 1;
    }
    if (listing.Status != 0)
        return listing.Status;
    if (options.ListTracks)
    {
        // Numbered from 1 and separated by a tab, the same numbers --extract takes.
        for (std::size_t i = 0; i < listing.Entries.size(); ++i)
            std::cout << i + 1 << "\t" << listing.Entries[i] << "\n";
        return 0;
    }
    return Extract(options, listing);
}

} // namespace sonvexa
