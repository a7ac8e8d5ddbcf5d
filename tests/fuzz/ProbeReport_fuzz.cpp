#include "FuzzTargets.h"

#include "platform/Text.h"
#include "sources/mediaprobe.h"

#include <cmath>
#include <string_view>

namespace sonvexa::fuzz
{

int FuzzProbeReport(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> lines =
        SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const bool keepTags : {false, true})
    {
        Mp3TagRecord info;
        info.Comment = "kept";
        const bool usable = ParseProbeReport(lines, info, keepTags);
        if (usable)
            SONVEXA_FUZZ_CHECK(info.Channels >= 2 && info.Channels <= 6 && info.SampleRate >= 1024);
        SONVEXA_FUZZ_CHECK(info.Comment == "kept");
        SONVEXA_FUZZ_CHECK(std::isfinite(info.Duration) && info.Duration >= 0.0);
        SONVEXA_FUZZ_CHECK(info.LFE >= -1 && info.LFE <= 1);
    }
    return 0;
}

} // namespace sonvexa::fuzz
