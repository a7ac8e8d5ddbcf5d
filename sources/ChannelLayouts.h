// The channel layouts of six to eight channels that both programs convert (film 6.1 and 7.1 as
// ffmpeg's decoders report them), with the speaker that each channel feeds, and the refusal text
// for any other layout of seven or more channels.
//
// Pure data and pure functions: any thread. Nothing here throws; the table is static and the
// returned pointers stay valid for the life of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonvexa
{

// Where one channel of a layout plays. FrontLeftCentre and FrontRightCentre are the extra front
// pair of the "wide" layouts.
enum class TSpeaker
{
    FrontLeft,
    FrontRight,
    Centre,
    LowFrequency,
    BackLeft,
    BackRight,
    BackCentre,
    SideLeft,
    SideRight,
    FrontLeftCentre,
    FrontRightCentre,
};

struct TWideLayout
{
    const char* Name;               // as ffmpeg names it, e.g. "7.1(wide)"
    std::vector<TSpeaker> Speakers; // one per channel, in ffmpeg's (and WAV's) channel order
    bool HasLowFrequency() const;
};

// The accepted layout of seven or eight channels named `name` (compared without regard to ASCII
// case); nullptr for any other name.
const TWideLayout* FindWideLayout(const std::string& name);

// The accepted layout whose WAV channel mask (speaker bits as in WAVE_FORMAT_EXTENSIBLE) is `mask`;
// nullptr for any other mask.
const TWideLayout* FindWideLayoutByMask(std::uint32_t mask);
std::uint32_t WavChannelMask(const TWideLayout& layout);

// Every accepted layout of seven or eight channels, in a fixed order.
const std::vector<TWideLayout>& WideLayouts();

// Why a stream of `channels` channels in layout `layout` (as ffmpeg names it; may be empty) is not
// converted, for layouts of seven or more channels that are not accepted: "9 channels are not
// supported" for a layout ffmpeg only counts, else "The channel layout octagonal (8 channels) is not
// supported". Empty for anything else.
std::string UnsupportedLayoutText(const std::string& layout, int channels);

} // namespace sonvexa
