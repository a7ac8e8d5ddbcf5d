#include "sources/mediaprobe.h"

#include "commands/CommandoRegel.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <cstdio>
#include <sys/stat.h>

namespace sonvexa
{
namespace
{

struct TLayoutWord
{
    const char* Word;
    std::int32_t Channels;
    std::int32_t LFE;
};

// Searched in this order; the first word found decides. There is deliberately no 7.1 row.
constexpr TLayoutWord LayoutWords[] = {
    {"stereo", 2, 0}, {"2 channels", 2, 0}, {"2.1", 3, 1}, {"5.1", 6, 1}, {"3.0", 3, 0},
    {"3.1", 4, 1},    {"4.0", 4, 0},        {"4.1", 5, 1}, {"5.0", 5, 0}, {"quad", 4, 0},
    {"mono", 1, 0},   {"7.0", 7, 0},        {"6.1", 7, 1},
};
constexpr std::int32_t UnknownLayout = -2;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Only ffmpeg's own stream lines count: a file name on the "Input #0" line or a tag value that
// happens to read like a stream must not invent or hide a stream.
bool IsStreamLine(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 8, "Stream #") == 0;
}

// The number just before "hz,": the text before it from its last comma on, blanks removed. 0 when
// there is no "hz," or the text is no integer.
std::int32_t StreamRate(const std::string& line, const std::string& lower)
{
    const std::size_t at = lower.find("hz,");
    if (at == std::string::npos)
        return 0;
    std::string text = LowerAscii(std::string_view(line).substr(0, at));
    const std::size_t comma = text.rfind(',');
    if (comma != std::string::npos)
        text.erase(0, comma + 1);
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    int rate = 0;
    return TryStrToInt(digits, rate) ? rate : 0;
}

bool IsRegularFile(const std::string& fileName)
{
    struct stat st;
    return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void EchoShortReport(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
    {
        const std::string text = line + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
}

} // namespace

std::string TagValue(const std::string& line)
{
    const std::size_t at = line.find(": ");
    if (at == std::string::npos)
        return line.empty() ? std::string() : line.substr(1);
    return line.substr(at + 2);
}

void ClearProbeRecord(Mp3TagRecord& info)
{
    info.Title.clear();
    info.Artist.clear();
    info.Album.clear();
    info.Year.clear();
    info.Genre.clear();
    info.Channels = 0;
    info.LFE = -1;
    info.SampleRate = 0;
    info.Duration = 0.0;
}

static double ReportDuration(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
    {
        const std::size_t at = line.find("Duration: ");
        if (at == std::string::npos)
            continue;
        // "Duration: 00:03:00.02, start: ..."; "N/A" and anything else unreadable is unknown.
        const std::string text = line.substr(at + 10, line.find(',', at) - at - 10);
        int hours = 0, minutes = 0;
        double seconds = 0.0;
        const std::size_t c1 = text.find(':');
        const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
        if (c2 == std::string::npos || !TryStrToInt(text.substr(0, c1), hours) ||
            !TryStrToInt(text.substr(c1 + 1, c2 - c1 - 1), minutes) ||
            !TryStrToFloat(text.substr(c2 + 1), seconds) || hours < 0 || minutes < 0 || !(seconds >= 0.0))
            return 0.0;
        const double total = hours * 3600.0 + minutes * 60.0 + seconds;
        return total < 1e9 ? total : 0.0;
    }
    return 0.0;
}

bool ParseProbeReport(const std::vector<std::string>& lines, Mp3TagRecord& info, bool keepTags)
{
    if (!keepTags)
    {
        ClearProbeRecord(info);
        info.Duration = ReportDuration(lines);
    }

    bool found = false;
    int audioStreams = 0;
    std::int32_t bestChannels = -1;
    std::int32_t bestRate = -1;
    std::int32_t bestLFE = -1;
    std::int32_t lfe = -1; // a stream with an unknown layout leaves it as it was
    for (const std::string& line : lines)
    {
        const std::string lower = LowerAscii(line);
        if (!IsStreamLine(line) || !Contains(lower, "stream") || !Contains(lower, "audio") ||
            Contains(lower, "0 channels"))
            continue;
        found = true;
        ++audioStreams;
        const std::int32_t rate = StreamRate(line, lower);
        std::int32_t channels = UnknownLayout;
        for (const TLayoutWord& layout : LayoutWords)
            if (Contains(lower, layout.Word))
            {
                channels = layout.Channels;
                lfe = layout.LFE;
                break;
            }
        if (channels > bestChannels)
        {
            bestChannels = channels;
            bestRate = rate;
            bestLFE = lfe;
        }
        else if (channels == bestChannels && rate > bestRate)
        {
            bestRate = rate;
            bestLFE = lfe;
        }
    }
    info.MultipleAudio = audioStreams > 1;
    info.Channels = bestChannels;
    info.SampleRate = bestRate;
    info.LFE = bestLFE;
    if (info.Channels < 2 || info.Channels > 6 || info.SampleRate < 1024)
        return false;
    if (keepTags)
        return found;

    std::size_t first = 0;
    while (first < lines.size() && !Contains(LowerAscii(lines[first]), "metadata"))
        ++first;
    // Runs to the end of the report, over the streams' own metadata blocks too: the last match wins
    // (composer and date only fill an empty field).
    for (std::size_t i = first; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        const std::string lower = LowerAscii(line);
        if (Contains(lower, "album  "))
            info.Album = TagValue(line);
        if (Contains(lower, "composer  ") && info.Artist.empty())
            info.Artist = TagValue(line);
        if (Contains(lower, "artist  "))
            info.Artist = TagValue(line);
        if (Contains(lower, "genre  "))
            info.Genre = TagValue(line);
        if (Contains(lower, "title  "))
            info.Title = TagValue(line);
        if (Contains(lower, "date  ") && info.Year.empty())
            info.Year = TagValue(line);
        if (Contains(lower, "year  "))
            info.Year = TagValue(line);
    }
    return true;
}

bool ProbeMediaFile(const std::string& fileName, Mp3TagRecord& info, bool keepTags, bool pumpMessages,
                    const std::function<void()>& pump)
{
    try
    {
        if (!keepTags)
            ClearProbeRecord(info);
        if (!IsRegularFile(fileName))
            return false;

        TProcess process;
        process.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
        if (process.Executable.empty())
            return false;
        process.Parameters = {"-analyzeduration",    "400M", "-probesize", "400M", "-y", "-i",
                              AbsolutePath(fileName)};
        const std::vector<std::string> lines = RunCollectOutput(process, pumpMessages, pump);
        if (lines.size() < 3)
            EchoShortReport(lines);
        return ParseProbeReport(lines, info, keepTags);
    }
    catch (...)
    {
        // An ffmpeg that cannot be started (or any other failure) is a failed probe.
        return false;
    }
}

} // namespace sonvexa
