/*
 * Finds the DVD to read and turns mplayer's text reports into list entries and rip arguments.
 * ListDVD runs mplayer once to count titles, then once per title with -identify. FindAudioStreams
 * appends each title's entries as "Title N, Length L sec. , <audio stream line>". getTitleAndAid
 * reads title and aid back from such an entry for RipArguments. The parsing depends on fixed
 * offsets into mplayer's wording.
 */
#include "sources/DvdTracks.h"

#include "commands/ProcessRunners.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <cstdio>
#include <sys/stat.h>

namespace sonvexa::DvdTracks
{
namespace
{

bool Exists(const std::string& path)
{
    struct stat st;
    // An empty path counts as missing; anything stat succeeds on counts as present, whatever its
    // type.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

void EchoShortReport(const std::vector<std::string>& lines)
{
    // Reports of three or more lines are not echoed; shorter ones are copied to standard output.
    if (lines.size() >= 3)
        return;
    for (const std::string& line : lines)
    {
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
}

std::vector<std::string> Collect(const std::string& mplayer, const std::vector<std::string>& arguments,
                                 const std::function<void()>& pump)
{
    TProcess process;
    process.Executable = mplayer;
    process.Parameters = arguments;
    std::vector<std::string> lines = RunCollectOutput(process, static_cast<bool>(pump), pump);
    EchoShortReport(lines);
    return lines;
}

} // namespace

int CountOpticalDrives(const std::string& drivePrefix)
{
    int count = 0;
    // Counts numbered nodes from 0 up to the first gap: with prefix0, prefix1 and prefix3 present
    // the count is 2.
    while (Exists(drivePrefix + std::to_string(count)))
        ++count;
    return count;
}

std::string FindDVDLocation(const std::string& current, const std::string& drivePrefix,
                            const TAskDriveNumber& ask)
{
    // A location that still exists is kept without counting drives or asking.
    if (Exists(current))
        return current;
    const int count = CountOpticalDrives(drivePrefix);
    if (count == 0)
        return {};
    int drive = 0;
    // A single drive is drive 0 without a question. With several, the answer starts as "0", and a
    // cancelled question or missing callback also means 0.
    if (count >= 2)
    {
        std::string text = "0";
        if (!ask || !ask(DVDDriveQuestionTitle, "from 0 to " + std::to_string(count - 1), text))
            text = "0";
        // Not a number, or a number that names no drive: drive 0, without a message.
        if (!TryStrToInt(text, drive) || drive < 0 || !Exists(drivePrefix + std::to_string(drive)))
            drive = 0;
    }
    return drivePrefix + std::to_string(drive);
}

std::vector<std::string> TitleCountArguments(const std::string& device)
{
    return {"-frames", "0", "-ao", "null", "-vo", "null", "-dvd-device", device, "dvd://1"};
}

std::vector<std::string> TitleInfoArguments(const std::string& device, int title)
{
    return {"-frames", "0",    "-identify",   "-ao",  "null",
            "-vo",     "null", "-dvd-device", device, "dvd://" + std::to_string(title)};
}

int TitleCount(const std::vector<std::string>& report)
{
    for (const std::string& line : report)
    {
        const std::size_t at = line.find("titles on this");
        if (at == std::string::npos)
            continue;
        // "There are 12 titles on this DVD.": the text after "There are " up to the blank before.
        const std::size_t end = at > 0 ? at - 1 : 0;
        const std::string text = end > 10 ? line.substr(10, end - 10) : std::string();
        return StrToInt(text);
    }
    return -1;
}

void FindAudioStreams(int title, const std::vector<std::string>& report, std::vector<std::string>& entries)
{
    const std::string name = "Title " + std::to_string(title);
    for (const std::string& line : report)
        if (Contains(line, " no sound"))
        {
            entries.push_back(name + ", no audio");
            return;
        }
    std::string length = " ";
    for (const std::string& line : report)
        if (Contains(line, "ID_LENGTH="))
        {
            // Cuts the ten characters of "ID_LENGTH=" from the line's start; without such a line
            // the length stays one blank.
            length = line.size() > 10 ? line.substr(10) : std::string();
            break;
        }
    // Any length beginning with '0', such as "0.00", also counts as no audio.
    if (!length.empty() && length[0] == '0')
    {
        entries.push_back(name + ", no audio");
        return;
    }
    for (const std::string& line : report)
        if (Contains(line, "audio stream"))
            entries.push_back(name + ", Length " + length + " sec. , " + line);
}

void getTitleAndAid(const std::string& entry, std::string& title, std::string& aid)
{
    title.clear();
    aid.clear();
    if (!Contains(entry, "Title ") || !Contains(entry, "aid:"))
        return;
    const std::size_t comma = entry.find(", ");
    // "Title " is six characters, so the title runs from offset 6 to the first ", "; this check
    // keeps comma - 6 from wrapping.
    if (comma == std::string::npos || comma < 6)
        return;
    std::string t = entry.substr(6, comma - 6);
    // The aid: everything after the last "aid:" up to the final full stop, blanks dropped.
    std::string a = entry.substr(entry.rfind("aid:") + 4);
    while (!a.empty() && (a.back() == ' ' || a.back() == '\r' || a.back() == '\t'))
        a.pop_back();
    if (!a.empty() && a.back() == '.')
        a.pop_back();
    const std::size_t first = a.find_first_not_of(' ');
    a = first == std::string::npos ? std::string() : a.substr(first);
    while (!a.empty() && a.back() == ' ')
        a.pop_back();
    // Both go into mplayer's arguments ("dvd://" + title, "-aid" aid): plain numbers only.
    if (!AllDigits(t) || !AllDigits(a))
        return;
    title = t;
    aid = a;
}

std::string FormatWord(const std::string& entry)
{
    // The codecs are tried in this order anywhere in the entry; an entry naming none of them is
    // ripped as WAV.
    for (const char* word : {"dts", "ac3", "mp2", "mlp"})
        if (Contains(entry, word))
            return word;
    return "wav";
}

std::vector<std::string> RipArguments(const std::string& word, const std::string& fileName,
                                      const std::string& device, const std::string& title,
                                      const std::string& aid)
{
    std::vector<std::string> arguments;
    // A coded stream is dumped as it is; WAV decodes the track to PCM with a WAV header.
    if (word != "wav")
        arguments = {"-dumpaudio", "-dumpfile", fileName};
    else
        // "%N%" tells mplayer the name's length in bytes, so a name with ':' or '%' stays whole.
        arguments = {"-benchmark", "-novideo", "-ao",
                     "pcm:waveheader:file=%" + std::to_string(fileName.size()) + "%" + fileName + ":fast"};
    for (const std::string& a :
         {std::string("-dvd-device"), device, "dvd://" + title, std::string("-aid"), aid})
        arguments.push_back(a);
    return arguments;
}

TDVDListing ListDVD(const std::string& device, const std::function<std::string()>& locateMPlayer,
                    const std::function<void()>& pump, const std::function<bool()>& stop)
{
    TDVDListing listing;
    std::string mplayer = locateMPlayer();
    if (mplayer.empty())
    {
        listing.Outcome = TDVDListOutcome::NoMPlayerCount;
        return listing;
    }
    const int count = TitleCount(Collect(mplayer, TitleCountArguments(device), pump));
    if (count < 1)
    {
        listing.Outcome = TDVDListOutcome::NoTitles;
        return listing;
    }
    listing.Titles = count;
    for (int title = 1; title <= count; ++title)
    {
        // stop is asked only between titles, so an mplayer run already under way finishes first.
        if (stop && stop())
        {
            listing.Outcome = TDVDListOutcome::Stopped;
            return listing;
        }
        // mplayer is located again for each title; if it has gone, the entries gathered so far
        // remain but the outcome is NoMPlayerTitles.
        mplayer = locateMPlayer();
        if (mplayer.empty())
        {
            listing.Outcome = TDVDListOutcome::NoMPlayerTitles;
            return listing;
        }
        FindAudioStreams(title, Collect(mplayer, TitleInfoArguments(device, title), pump), listing.Entries);
    }
    listing.Outcome = TDVDListOutcome::Listed;
    return listing;
}

} // namespace sonvexa::DvdTracks
