/*
 * Holds the six accepted seven- and eight-channel layouts in one static table. Lookups against it
 * go by name, ignoring ASCII case, or by the WAV speaker mask built from a layout's speakers.
 * UnsupportedLayoutText uses the name lookup to decide whether a wide stream needs a refusal text.
 */
#include "sources/ChannelLayouts.h"

#include "platform/Text.h"

namespace sonvexa
{

bool TWideLayout::HasLowFrequency() const
{
    for (const TSpeaker speaker : Speakers)
        if (speaker == TSpeaker::LowFrequency)
            return true;
    return false;
}

const std::vector<TWideLayout>& WideLayouts()
{
    using S = TSpeaker;
    // ffmpeg's own channel orders, which are also the WAV channel-mask order its float WAVs use.
    static const std::vector<TWideLayout> layouts = {
        {"6.1",
         {S::FrontLeft, S::FrontRight, S::Centre, S::LowFrequency, S::BackCentre, S::SideLeft, S::SideRight}},
        {"6.1(back)",
         {S::FrontLeft, S::FrontRight, S::Centre, S::LowFrequency, S::BackLeft, S::BackRight, S::BackCentre}},
        {"7.0",
         {S::FrontLeft, S::FrontRight, S::Centre, S::BackLeft, S::BackRight, S::SideLeft, S::SideRight}},
        {"7.1",
         {S::FrontLeft, S::FrontRight, S::Centre, S::LowFrequency, S::BackLeft, S::BackRight, S::SideLeft,
          S::SideRight}},
        {"7.1(wide)",
         {S::FrontLeft, S::FrontRight, S::Centre, S::LowFrequency, S::BackLeft, S::BackRight,
          S::FrontLeftCentre, S::FrontRightCentre}},
        {"7.1(wide-side)",
         {S::FrontLeft, S::FrontRight, S::Centre, S::LowFrequency, S::FrontLeftCentre, S::FrontRightCentre,
          S::SideLeft, S::SideRight}},
    };
    return layouts;
}

const TWideLayout* FindWideLayout(const std::string& name)
{
    for (const TWideLayout& layout : WideLayouts())
        if (SameTextAscii(name, layout.Name))
            return &layout;
    return nullptr;
}

std::uint32_t WavChannelMask(const TWideLayout& layout)
{
    // OR-ing one bit per speaker ignores channel order: 7.1 gives 0xF for the front four, 0x30 for
    // the back pair and 0x600 for the sides, 0x63F in all.
    std::uint32_t mask = 0;
    for (const TSpeaker speaker : layout.Speakers)
        switch (speaker)
        {
        case TSpeaker::FrontLeft:
            mask |= 0x1;
            break;
        case TSpeaker::FrontRight:
            mask |= 0x2;
            break;
        case TSpeaker::Centre:
            mask |= 0x4;
            break;
        case TSpeaker::LowFrequency:
            mask |= 0x8;
            break;
        case TSpeaker::BackLeft:
            mask |= 0x10;
            break;
        case TSpeaker::BackRight:
            mask |= 0x20;
            break;
        case TSpeaker::FrontLeftCentre:
            mask |= 0x40;
            break;
        case TSpeaker::FrontRightCentre:
            mask |= 0x80;
            break;
        case TSpeaker::BackCentre:
            mask |= 0x100;
            break;
        case TSpeaker::SideLeft:
            mask |= 0x200;
            break;
        case TSpeaker::SideRight:
            mask |= 0x400;
            break;
        }
    return mask;
}

const TWideLayout* FindWideLayoutByMask(std::uint32_t mask)
{
    // The six masks all differ (0x70F, 0x13F, 0x637, 0x63F, 0xFF and 0x6CF in table order), so at
    // most one layout matches.
    for (const TWideLayout& layout : WideLayouts())
        if (WavChannelMask(layout) == mask)
            return &layout;
    return nullptr;
}

std::string UnsupportedLayoutText(const std::string& layout, int channels)
{
    if (channels < 7 || FindWideLayout(layout) != nullptr)
        return std::string();
    const std::string count = std::to_string(channels) + " channels";
    // ffmpeg names a layout it cannot place "N channels" (sometimes with the speakers after it).
    if (layout.empty() || layout.compare(0, count.size(), count) == 0)
        return count + " are not supported";
    return "The channel layout " + layout + " (" + count + ") is not supported";
}

} // namespace sonvexa
