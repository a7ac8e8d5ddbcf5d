/*
 * Turns ffmpeg's report about a media file into the audio streams one can extract, and builds the
 * command that extracts one. ListMediaFile runs ffmpeg with ListArguments, then reads ffprobe's
 * stream list beside it, and AudioEntries keeps the stream lines that pass. A chosen entry then
 * gives its specifier through getTitleAndAid and its copy or decode choice through FormatWord, and
 * both go into ExtractArguments.
 */
#include "sources/MediaFileTracks.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace sonvexa::MediaFileTracks
{
namespace
{

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::vector<std::string> ListArguments(const std::string& fileName)
{
    // An absolute name can never be read as an option or a protocol.
    return {"-analyzeduration", "400M", "-probesize", "400M", "-i", AbsolutePath(fileName)};
}

std::vector<std::string> AudioEntries(const std::vector<std::string>& report, const TProbedStreams* streams)
{
    std::vector<std::string> entries;
    // StreamLines has already dropped lines inside metadata blocks and, when a list is given,
    // lines that disagree with it.
    for (const std::size_t at : StreamLines(report, streams))
        if (Contains(report[at], " Audio: ") && !Contains(report[at], "0 channels"))
            entries.push_back(report[at]);
    return entries;
}

void getTitleAndAid(const std::string& entry, std::string& /*title*/, std::string& aid)
{
    aid.clear();
    if (!Contains(entry, "Audio:"))
        return;
    const std::size_t at = entry.find("Stream #");
    if (at == std::string::npos)
        return;
    // Digits, one colon, digits; whatever follows ("[0x1e0]", "(eng)", ":") ends the specifier.
    std::size_t i = at + 8;
    const std::size_t inputStart = i;
    while (i < entry.size() && IsDigit(entry[i]))
        ++i;
    if (i == inputStart || i >= entry.size() || entry[i] != ':')
        return;
    const std::size_t streamStart = ++i;
    while (i < entry.size() && IsDigit(entry[i]))
        ++i;
    if (i == streamStart)
        return;
    aid = entry.substr(inputStart, i - inputStart);
}

std::string FormatWord(const std::string& entry, bool& copy)
{
    // Each word is searched anywhere in the line, in this order, so "Audio: eac3" gives "ac3" with
    // copy true.
    for (const char* word : {"dts", "ac3", "aac", "opus", "mlp", "mp2", "flac", "mp3", "wav"})
        if (Contains(entry, word))
        {
            copy = true;
            return word;
        }
    copy = false;
    return "wav";
}

std::vector<std::string> ExtractArguments(const std::string& fileName, const std::string& specifier,
                                          bool copy, const std::string& target)
{
    // "-y" lets ffmpeg overwrite the target without asking on its input.
    std::vector<std::string> arguments = {"-analyzeduration",     "400M", "-probesize", "400M", "-y", "-i",
                                          AbsolutePath(fileName), "-map", specifier};
    if (copy)
    {
        arguments.push_back("-c:a");
        arguments.push_back("copy");
    }
    arguments.push_back(AbsolutePath(target));
    return arguments;
}

std::vector<std::string> ListMediaFile(const std::string& ffmpeg, const std::string& fileName,
                                       const std::function<void()>& pump)
{
    TProcess process;
    process.Executable = ffmpeg;
    process.Parameters = ListArguments(fileName);
    // An empty pump means output is read without pumping.
    const std::vector<std::string> report = RunCollectOutput(process, static_cast<bool>(pump), pump);
    // A tag key can hold whole lines that read like streams; ffprobe's stream list tells them apart.
    TProbedStreams streams;
    const bool listed = ReadStreamList(ffmpeg, fileName, streams, pump);
    // With no ffprobe beside ffmpeg, the report's own stream lines are used unchecked.
    return AudioEntries(report, listed ? &streams : nullptr);
}

} // namespace sonvexa::MediaFileTracks
