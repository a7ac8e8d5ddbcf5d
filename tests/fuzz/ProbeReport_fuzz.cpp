#include "FuzzTargets.h"

#include "platform/Text.h"
#include "sources/ChannelLayouts.h"
#include "sources/MediaProbe.h"

#include <cmath>
#include <string_view>

namespace sonvexa::fuzz
{

namespace
{

const std::string RealStereo = "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16";
const std::string RealSurround = "  Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s";

TProbedStream Listed(int index, const char* codec, std::int32_t rate, std::int32_t channels,
                     const char* layout)
{
    TProbedStream stream;
    stream.Index = index;
    stream.Type = "audio";
    stream.Codec = codec;
    stream.SampleRate = rate;
    stream.Channels = channels;
    stream.Layout = layout;
    return stream;
}

// The input's lines as a tag key holding newlines puts them into ffmpeg's report of a file with two
// real streams: in the file's block and in the first stream's. With ffprobe's list, whatever the
// key holds, only the real stream lines may be read.
void CheckForgedKey(const std::vector<std::string>& keyLines)
{
    static const TProbedStreams listed = {Listed(0, "flac", 44100, 2, "stereo"),
                                          Listed(1, "ac3", 48000, 6, "5.1(side)")};
    std::vector<std::string> report = {"Input #0, ogg, from 'f.ogg':", "  Metadata:"};
    for (const std::string& line : keyLines)
        report.push_back(&line == &keyLines.front() ? "    " + line : line);
    report.insert(report.end(), {"  Duration: 00:00:01.00, start: 0.000000, bitrate: 84 kb/s", RealStereo,
                                 "    Metadata:"});
    for (const std::string& line : keyLines)
        report.push_back(&line == &keyLines.front() ? "      " + line : line);
    report.insert(report.end(), {RealSurround, "At least one output file must be specified"});

    for (const std::size_t at : StreamLines(report, &listed))
        SONVEXA_FUZZ_CHECK(report[at] == RealStereo || report[at] == RealSurround);
    // A stream whose lines disagree among themselves is not read at all, so the other one may win.
    Mp3TagRecord info;
    if (ParseProbeReport(report, info, true, &listed))
        SONVEXA_FUZZ_CHECK((info.Channels == 6 && info.SampleRate == 48000 && info.LFE == 1) ||
                           (info.Channels == 2 && info.SampleRate == 44100 && info.LFE == 0));
}

} // namespace

int FuzzProbeReport(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> lines =
        SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!lines.empty())
        CheckForgedKey(lines);
    for (const bool keepTags : {false, true})
    {
        Mp3TagRecord info;
        info.Comment = "kept";
        const bool usable = ParseProbeReport(lines, info, keepTags);
        if (usable)
            // Two to six channels, or seven and eight in one of the layouts the renderers know.
            SONVEXA_FUZZ_CHECK(
                info.SampleRate >= 1024 &&
                ((info.Channels >= 2 && info.Channels <= 6) ||
                 (info.Channels <= 8 && FindWideLayout(info.Layout) != nullptr &&
                  static_cast<int>(FindWideLayout(info.Layout)->Speakers.size()) == info.Channels)));
        SONVEXA_FUZZ_CHECK(info.Comment == "kept");
        SONVEXA_FUZZ_CHECK(std::isfinite(info.Duration) && info.Duration >= 0.0);
        SONVEXA_FUZZ_CHECK(info.LFE >= -1 && info.LFE <= 1);
    }
    return 0;
}

} // namespace sonvexa::fuzz
