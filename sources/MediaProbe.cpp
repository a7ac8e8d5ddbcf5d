#include "sources/MediaProbe.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/ChannelLayouts.h"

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

constexpr std::int32_t UnknownLayout = -2;

// Searched in this order over the whole line; the first word found decides. Layouts of seven or
// more channels are read from the layout field before this (ReadWideField).
constexpr TLayoutWord LayoutWords[] = {
    {"stereo", 2, 0}, {"2 channels", 2, 0}, {"2.1", 3, 1}, {"5.1", 6, 1}, {"3.0", 3, 0},
    {"3.1", 4, 1},    {"4.0", 4, 0},        {"4.1", 5, 1}, {"5.0", 5, 0}, {"quad", 4, 0},
    {"mono", 1, 0},   {"7.0", 7, 0},        {"6.1", 7, 1},
};
bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// "0 channels" as a count of its own: "10 channels" is ten.
bool SaysZeroChannels(const std::string& lower)
{
    for (std::size_t at = lower.find("0 channels"); at != std::string::npos;
         at = lower.find("0 channels", at + 1))
        if (at == 0 || lower[at - 1] < '0' || lower[at - 1] > '9')
            return true;
    return false;
}

// A stream line names its stream first: "Stream #" after the blanks, then "<input>:<stream>".
bool IsStreamLine(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 8, "Stream #") == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The stream number of a line naming "Stream #0:<n>"; -1 for another input or no number.
int StreamOfInputZero(const std::string& line)
{
    const std::size_t at = line.find("Stream #");
    if (at == std::string::npos || line.compare(at + 8, 2, "0:") != 0)
        return -1;
    std::size_t i = at + 10;
    int number = 0;
    for (; i < line.size() && IsDigit(line[i]); ++i)
    {
        if (number > 1000000)
            return -1;
        number = number * 10 + (line[i] - '0');
    }
    return i == at + 10 ? -1 : number;
}

std::size_t Indentation(const std::string& line)
{
    std::size_t blanks = 0;
    while (blanks < line.size() && line[blanks] == ' ')
        ++blanks;
    return blanks;
}

bool IsMetadataHeader(const std::string& line)
{
    return line.compare(Indentation(line), std::string::npos, "Metadata:") == 0;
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

struct TLayoutReading
{
    std::int32_t Channels = UnknownLayout;
    std::int32_t LFE = -1; // meaningful only when a word was found
    std::string Name;      // the layout field as it stands (lower case); may be empty
};

// Named layouts of seven or more channels that are not converted, with their channel counts, so a
// refusal can say what the file holds.
struct TNamedCount
{
    const char* Name;
    std::int32_t Channels;
};
constexpr TNamedCount OtherWideLayouts[] = {
    {"6.1(front)", 7}, {"7.0(front)", 7},     {"octagonal", 8}, {"cube", 8},   {"7.1(top)", 8},
    {"5.1.2", 8},      {"5.1.4", 10},         {"7.1.2", 10},    {"7.1.4", 12}, {"7.2.3", 12},
    {"9.1.4", 14},     {"hexadecagonal", 16}, {"22.2", 24},
};

// The layout field of a lower-cased stream line: after "hz, " up to the next comma, trimmed.
std::string LayoutField(const std::string& lower)
{
    const std::size_t at = lower.find("hz, ");
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + 4;
    const std::size_t end = lower.find(',', start);
    std::string field = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!field.empty() && field.back() == ' ')
        field.pop_back();
    return field;
}

// Layouts of seven or more channels, read from the field alone: the accepted ones, the named
// others, and "N channels" that ffmpeg prints for a layout it cannot name.
TLayoutReading ReadWideField(const std::string& field)
{
    if (const TWideLayout* wide = FindWideLayout(field))
        return {static_cast<std::int32_t>(wide->Speakers.size()), wide->HasLowFrequency() ? 1 : 0, field};
    for (const TNamedCount& other : OtherWideLayouts)
        if (field == other.Name)
            return {other.Channels, -1, field};
    const std::size_t blank = field.find(" channels");
    int count = 0;
    if (blank != std::string::npos && TryStrToInt(field.substr(0, blank), count) && count >= 7)
        return {count, -1, field};
    return {};
}

// `field` is the layout field of the line (LayoutField), or the whole text for a bare layout name.
// Fields of seven or more channels are read exactly; below that the first word found anywhere in
// the line decides, as it always has.
TLayoutReading ReadLayout(const std::string& lower, const std::string& field)
{
    TLayoutReading wide = ReadWideField(field);
    if (wide.Channels != UnknownLayout)
        return wide;
    for (const TLayoutWord& layout : LayoutWords)
        if (Contains(lower, layout.Word))
            return {layout.Channels, layout.LFE, field};
    return {UnknownLayout, -1, field};
}

// The codec name ffmpeg printed: the word after the last ": Audio: " (what comes before it on the
// line may be a language tag, which can hold anything).
std::string CodecWord(const std::string& line)
{
    const std::size_t at = line.rfind(": Audio: ");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + 9;
    const std::size_t end = line.find_first_of(" ,", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether an audio stream line says what ffprobe says about that stream: codec, sample rate, the
// layout as the stream scan reads it, and the "0 channels" verdict of both readers.
bool AgreesWithList(const std::string& line, const TProbedStream& stream)
{
    const std::string lower = LowerAscii(line);
    if (stream.Codec != "unknown" && !stream.Codec.empty() && CodecWord(line) != stream.Codec)
        return false;
    if (StreamRate(line, lower) != stream.SampleRate)
        return false;
    const std::string layout =
        stream.Layout.empty() ? std::to_string(stream.Channels) + " channels" : LowerAscii(stream.Layout);
    if (SaysZeroChannels(lower) != SaysZeroChannels(layout))
        return false;
    const TLayoutReading fromLine = ReadLayout(lower, LayoutField(lower));
    // ffmpeg guesses a layout for a stream that names none (ffprobe does not), so then only the
    // channel count can be held against the line.
    if (stream.Layout.empty())
        return fromLine.Channels == UnknownLayout || fromLine.Channels == stream.Channels;
    const TLayoutReading fromList = ReadLayout(layout, layout);
    return fromLine.Channels == fromList.Channels &&
           (fromLine.Channels == UnknownLayout || fromLine.LFE == fromList.LFE);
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

std::vector<std::string> StreamListArguments(const std::string& fileName)
{
    // Only fields that ffmpeg generates are asked for (no tags), and "-v quiet" keeps its own report
    // (which prints the tags) out of the merged output.
    return {"-v",
            "quiet",
            "-analyzeduration",
            "400M",
            "-probesize",
            "400M",
            "-show_entries",
            "stream=index,codec_type,codec_name,sample_rate,channels,channel_layout",
            "-of",
            "default",
            "-i",
            AbsolutePath(fileName)};
}

TProbedStreams ParseStreamList(const std::vector<std::string>& lines)
{
    TProbedStreams streams;
    bool inStream = false;
    for (const std::string& line : lines)
    {
        if (line == "[STREAM]")
        {
            streams.emplace_back();
            inStream = true;
            continue;
        }
        if (line == "[/STREAM]")
        {
            inStream = false;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inStream || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        TProbedStream& stream = streams.back();
        int number = 0;
        if (key == "index" && TryStrToInt(value, number))
            stream.Index = number;
        else if (key == "codec_type")
            stream.Type = value;
        else if (key == "codec_name")
            stream.Codec = value;
        else if (key == "sample_rate" && TryStrToInt(value, number))
            stream.SampleRate = number;
        else if (key == "channels" && TryStrToInt(value, number))
            stream.Channels = number;
        else if (key == "channel_layout" && value != "unknown")
            stream.Layout = value;
    }
    return streams;
}

std::string FFprobeBeside(const std::string& ffmpeg)
{
    const std::size_t slash = ffmpeg.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string path = ffmpeg.substr(0, slash + 1) + "ffprobe";
    return FileExists(path) ? path : std::string();
}

namespace
{
// Starts ffprobe beside `ffmpeg` on the stream list of `fileName`; false when there is none.
bool StartStreamList(const std::string& ffmpeg, const std::string& fileName, TProcess& process)
{
    process.Executable = FFprobeBeside(ffmpeg);
    if (process.Executable.empty())
        return false;
    process.Parameters = StreamListArguments(fileName);
    process.Execute();
    return true;
}
} // namespace

bool ReadStreamList(const std::string& ffmpeg, const std::string& fileName, TProbedStreams& streams,
                    const std::function<void()>& pump)
{
    streams.clear();
    TProcess process;
    if (!StartStreamList(ffmpeg, fileName, process))
        return false;
    streams = ParseStreamList(CollectOutput(process, static_cast<bool>(pump), pump));
    return true;
}

std::string DecodedCodecOf(const TProbedStreams& streams, int audioStream)
{
    const TProbedStream* chosen = nullptr;
    int audio = 0;
    for (const TProbedStream& stream : streams)
    {
        if (stream.Type != "audio")
            continue;
        if (audio++ == audioStream || (audioStream < 0 && (!chosen || stream.Channels > chosen->Channels)))
            chosen = &stream;
    }
    return chosen ? chosen->Codec : std::string();
}

std::vector<std::size_t> StreamLines(const std::vector<std::string>& lines, const TProbedStreams* streams)
{
    std::vector<std::size_t> found;
    std::vector<std::size_t> anywhere;           // every stream line, inside metadata blocks too
    std::size_t blockIndent = std::string::npos; // indentation of the open "Metadata:" header
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        if (IsStreamLine(line))
            anywhere.push_back(i);
        const std::size_t indent = Indentation(line);
        // Inside a block until a line as shallow as its header. A blank line does not close a
        // block: a key with an empty line in it must not reopen it.
        if (blockIndent != std::string::npos && (indent > blockIndent || indent == line.size()))
            continue;
        blockIndent = IsMetadataHeader(line) ? indent : std::string::npos;
        if (IsStreamLine(line))
            found.push_back(i);
    }
    if (streams == nullptr)
        return found;

    // Each kept line names an audio stream of the list and agrees with it; the lines naming one
    // stream must all read alike, or the stream is not read at all. That last test looks at the
    // lines inside metadata blocks too: a forged block header may hide the real line, and the
    // forged one must not then stand alone.
    auto agreeing = [&](const std::vector<std::size_t>& candidates)
    {
        std::vector<std::pair<int, std::size_t>> kept; // stream number, line position
        for (const std::size_t i : candidates)
        {
            const int number = StreamOfInputZero(lines[i]);
            for (const TProbedStream& stream : *streams)
                if (number >= 0 && stream.Index == number && stream.Type == "audio" &&
                    AgreesWithList(lines[i], stream))
                {
                    kept.emplace_back(number, i);
                    break;
                }
        }
        return kept;
    };
    const auto kept = agreeing(found);
    const auto everyAgreeing = agreeing(anywhere);
    std::vector<std::size_t> verified;
    for (const auto& [number, i] : kept)
    {
        bool alike = true;
        for (const auto& [other, j] : everyAgreeing)
            if (other == number && lines[j] != lines[i])
                alike = false;
        if (alike)
            verified.push_back(i);
    }
    return verified;
}

std::string LayoutRefusal(const Mp3TagRecord& info)
{
    return UnsupportedLayoutText(info.Layout, info.Channels);
}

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
    info.Layout.clear();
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

namespace
{

// The stream the probe settles on: the most channels, then the highest rate.
struct TChosenStream
{
    bool Found = false; // an audio stream line was read
    int AudioStreams = 0;
    std::int32_t Channels = -1;
    std::int32_t SampleRate = -1;
    std::int32_t LFE = -1;
    std::string Layout; // the layout's name as ffmpeg gives it, "" when none is given
};

TChosenStream ChooseStream(const std::vector<std::string>& lines, const TProbedStreams* streams)
{
    TChosenStream best;
    std::int32_t lfe = -1; // a stream with an unknown layout leaves it as it was
    for (const std::size_t at : StreamLines(lines, streams))
    {
        const std::string& line = lines[at];
        const std::string lower = LowerAscii(line);
        if (!Contains(lower, "stream") || !Contains(lower, "audio") || SaysZeroChannels(lower))
            continue;
        best.Found = true;
        ++best.AudioStreams;
        const std::int32_t rate = StreamRate(line, lower);
        const TLayoutReading layout = ReadLayout(lower, LayoutField(lower));
        const std::int32_t channels = layout.Channels;
        if (channels != UnknownLayout)
            lfe = layout.LFE;
        if (channels > best.Channels || (channels == best.Channels && rate > best.SampleRate))
        {
            best.Channels = channels;
            best.SampleRate = rate;
            best.LFE = lfe;
            best.Layout = layout.Name;
        }
    }
    return best;
}

// The tag scan from the first "metadata" line to the end of the report, over the streams' own
// metadata blocks too: the last match wins (composer and date only fill an empty field).
void ReadTags(const std::vector<std::string>& lines, Mp3TagRecord& info)
{
    std::size_t first = 0;
    while (first < lines.size() && !Contains(LowerAscii(lines[first]), "metadata"))
        ++first;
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
}

} // namespace

bool ParseProbeReport(const std::vector<std::string>& lines, Mp3TagRecord& info, bool keepTags,
                      const TProbedStreams* streams)
{
    if (!keepTags)
    {
        ClearProbeRecord(info);
        info.Duration = ReportDuration(lines);
    }
    const TChosenStream best = ChooseStream(lines, streams);
    info.MultipleAudio = best.AudioStreams > 1;
    info.Channels = best.Channels;
    info.SampleRate = best.SampleRate;
    info.LFE = best.LFE;
    info.Layout = best.Layout;
    const bool wide = info.Channels > 6 && FindWideLayout(info.Layout) != nullptr;
    if (info.Channels < 2 || (info.Channels > 6 && !wide) || info.SampleRate < 1024)
        return false;
    if (keepTags)
        return best.Found;
    ReadTags(lines, info);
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
        // ffmpeg prints tag keys unescaped, so its report alone cannot tell a forged stream line
        // from its own; ffprobe's stream list can, when it is there. Both run side by side: the
        // list is read after the report (it is small, so ffprobe never waits on a full pipe).
        TProcess lister;
        const bool listing = StartStreamList(process.Executable, fileName, lister);
        const std::vector<std::string> lines = RunCollectOutput(process, pumpMessages, pump);
        if (lines.size() < 3)
            EchoShortReport(lines);
        info.ListedFile.clear();
        info.Streams.clear();
        if (listing)
        {
            info.Streams = ParseStreamList(CollectOutput(lister, pumpMessages, pump));
            info.ListedFile = AbsolutePath(fileName);
        }
        return ParseProbeReport(lines, info, keepTags, listing ? &info.Streams : nullptr);
    }
    catch (...)
    {
        // An ffmpeg that cannot be started (or any other failure) is a failed probe.
        return false;
    }
}

} // namespace sonvexa
