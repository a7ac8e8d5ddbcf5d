// The pure pieces of the streamed source: ffmpeg decodes (and expands 3 to 5 channels with the same
// pan filters, or sofalizes) into a pipe that the job reads block by block while ffmpeg runs. Given
// the same input, mode, HRTF and dither key the result is byte for byte the one the stage-by-stage
// source gives. Everything here is pure or reads through the function it is given; any thread.
// Nothing throws; failures are false or -1 as stated.
#pragma once

#include "convert/Spool.h"
#include "convert/StartJob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// What the streamed WAV header tells.
struct TStreamWavInfo
{
    int Channels = 0;
    int Rate = 0;
    std::uint32_t ChannelMask = 0; // speaker positions of an extensible header; 0 when not given
};
// Reads a WAV header that ffmpeg writes into a pipe (sizes unknown): "RIFF", "WAVE", chunks up to
// "data". True for 32-bit float samples, 2 to 6 channels. `read` returns the bytes it could get.
bool ReadStreamWavHeader(const std::function<std::size_t(void*, std::size_t)>& read, TStreamWavInfo& info);

// "  Duration: 01:02:03.45, start: ..." -> 3723.45; -1 when the line tells no duration.
double DurationOfReportLine(const std::string& line);

// The filter chain for a source of seven or eight channels in `layout`: resampling, exactly the
// layout's channel order, and for the sofalizer every speaker placed by its channel index.
std::string WideStreamFilter(EConvertMode mode, const TWideLayout& layout, const std::string& rateText,
                             const std::string& sofalizerFilter);

// The ffmpeg command of the streamed source: decoding at rateText, then `filter` (may be empty),
// 32-bit float WAV on standard output.
// audioStream >= 0 decodes that audio stream ("-map 0:a:N") instead of ffmpeg's choice.
std::vector<std::string> StreamDecodeArguments(const std::string& sourceName, const std::string& rateText,
                                               const std::string& filter, int audioStream = -1);
// The filter chain of a job mode for a source of `channels` (and `lfe`) decoded at rateText; ""
// when none is needed. For a layout without a 5.1 mapping (or a sofalizer source outside 2 to 6
// channels) `ok` is false.
std::string StreamFilter(EConvertMode mode, int channels, int lfe, const std::string& rateText,
                         const std::string& sofalizerFilter, bool& ok);

} // namespace sonvexa
