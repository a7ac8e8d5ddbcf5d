/*
 * Builds the stereo renderers for seven- and eight-channel layouts as lists of ear paths, all run
 * by one generic block renderer. WideHeadphonePaths and MakeWideSpeakerRenderer turn each speaker
 * of a layout into one or two paths. TPathRenderer checks those paths once, then in each
 * RenderBlock deinterleaves a block into per-channel history buffers, sums every path into a left
 * and a right accumulator, interleaves them and shifts the history on. WideHeadphoneFilters
 * prepares the four impulses and three delays that the headphone paths refer to by index, and the
 * last two functions give ffmpeg filter text for the same layouts.
 */
#include "convert/WideRender.h"

#include <algorithm>
#include <stdexcept>

namespace sonvexa
{

TPathRenderer::TPathRenderer(int channels, std::vector<std::vector<float>> impulses,
                             std::vector<TEarPath> paths)
    : ChannelCount(channels), Impulses(std::move(impulses)), Paths(std::move(paths))
{
    int longestDelay = 0;
    for (const std::vector<float>& impulse : Impulses)
    {
        // All impulses must share one length (Taps), and an empty one is rejected; with no
        // impulses at all Taps stays 0 and only plain paths can be served.
        if (impulse.empty() || (Taps != 0 && static_cast<int>(impulse.size()) != Taps))
            throw std::invalid_argument("the impulses of a renderer must have one length");
        Taps = static_cast<int>(impulse.size());
    }
    for (const TEarPath& path : Paths)
    {
        if (path.Delay < 0 || path.Channel < 0 || path.Channel >= channels ||
            path.Impulse >= static_cast<int>(Impulses.size()))
            throw std::invalid_argument("a renderer path is out of range");
        longestDelay = std::max(longestDelay, path.Delay);
    }
    // Each channel buffer holds History past samples, then one block. With 256 taps and a longest
    // delay of 20, History is 276, so the buffer is 276 + RenderBlockFrames floats.
    History = Taps + longestDelay;
    Buffers.assign(static_cast<std::size_t>(channels),
                   std::vector<float>(static_cast<std::size_t>(History + RenderBlockFrames), 0.0f));
    OutLeft.assign(RenderBlockFrames, 0.0f);
    OutRight.assign(RenderBlockFrames, 0.0f);
}

void TPathRenderer::RenderBlock(const float* in, int n, float* out)
{
    for (int c = 0; c < ChannelCount; ++c)
    {
        // The current block is written just after the kept history.
        float* current = Buffers[static_cast<std::size_t>(c)].data() + History;
        for (int j = 0; j < n; ++j)
            current[j] = in[static_cast<std::size_t>(j) * static_cast<std::size_t>(ChannelCount) +
                            static_cast<std::size_t>(c)];
        // Frames past n are zeroed, so a short last block renders as if followed by silence; out
        // always receives RenderBlockFrames stereo frames, whatever n is.
        std::fill(current + n, current + RenderBlockFrames, 0.0f);
    }
    std::fill(OutLeft.begin(), OutLeft.end(), 0.0f);
    std::fill(OutRight.begin(), OutRight.end(), 0.0f);
    for (const TEarPath& path : Paths)
    {
        const float* buffer = Buffers[static_cast<std::size_t>(path.Channel)].data();
        float* ear = path.Left ? OutLeft.data() : OutRight.data();
        if (path.Impulse < 0)
        {
            // x[j] is the current sample j, Delay samples late; History ≥ Delay keeps this inside
            // the buffer.
            const float* x = buffer + History - path.Delay;
            for (int j = 0; j < RenderBlockFrames; ++j)
                ear[j] += path.Gain * x[j];
            continue;
        }
        // FirAt's newest sample is x[j + Taps]: the current sample, Delay samples late.
        const float* h = Impulses[static_cast<std::size_t>(path.Impulse)].data();
        // Starting Taps + Delay before the current block stays inside the buffer because History
        // was sized as Taps plus the longest delay.
        const float* x = buffer + History - Taps - path.Delay;
        for (int j = 0; j < RenderBlockFrames; ++j)
            ear[j] += path.Gain * FirAt(h, Taps, x, j);
    }
    for (int j = 0; j < RenderBlockFrames; ++j)
    {
        out[2 * j] = OutLeft[static_cast<std::size_t>(j)];
        out[2 * j + 1] = OutRight[static_cast<std::size_t>(j)];
    }
    // Moves the buffer's last History samples to its front, so the next block sees this block's
    // tail as its past.
    for (std::vector<float>& buffer : Buffers)
        std::copy(buffer.end() - History, buffer.end(), buffer.begin());
}

namespace
{
// These values index the impulse vector that MakeWideHeadphoneRenderer builds as {Front, Side,
// Rear, Shade}, so the two orders must match.
enum TImpulse
{
    FrontImpulse,
    SideImpulse,
    RearImpulse,
    ShadeImpulse
};

// Every speaker not named here counts as right, FrontRightCentre included; the result only matters
// for speakers that come in pairs.
bool OnTheLeft(TSpeaker s)
{
    return s == TSpeaker::FrontLeft || s == TSpeaker::FrontLeftCentre || s == TSpeaker::SideLeft ||
           s == TSpeaker::BackLeft;
}

// A speaker on one side: the near ear by `nearImpulse` (-1: plain), the far one by `farImpulse`.
void AddSidePair(std::vector<TEarPath>& paths, int channel, bool left, int nearImpulse, int farImpulse,
                 int delay)
{
    // The near ear gets the sample undelayed; the far ear gets it `delay` samples late.
    paths.push_back({channel, left, nearImpulse, 0, 1.0f});
    paths.push_back({channel, !left, farImpulse, delay, 1.0f});
}
} // namespace

std::vector<TEarPath> WideHeadphonePaths(const TWideLayout& layout, const TWideHeadphoneFilters& filters)
{
    std::vector<TEarPath> paths;
    // Every speaker of the layout gives exactly two paths, one per ear, all at gain 1.
    for (int c = 0; c < static_cast<int>(layout.Speakers.size()); ++c)
    {
        const TSpeaker s = layout.Speakers[static_cast<std::size_t>(c)];
        switch (s)
        {
        // Centre and low-frequency reach both ears plain, without delay.
        case TSpeaker::Centre:
        case TSpeaker::LowFrequency:
            paths.push_back({c, true, -1, 0, 1.0f});
            paths.push_back({c, false, -1, 0, 1.0f});
            break;
        case TSpeaker::BackCentre:
            paths.push_back({c, true, ShadeImpulse, 0, 1.0f});
            paths.push_back({c, false, ShadeImpulse, 0, 1.0f});
            break;
        case TSpeaker::SideLeft:
        case TSpeaker::SideRight:
            // A side speaker's near ear is plain, and its far ear goes through the side impulse
            // after the side delay.
            AddSidePair(paths, c, OnTheLeft(s), -1, SideImpulse, filters.SideDelay);
            break;
        case TSpeaker::BackLeft:
        case TSpeaker::BackRight:
            AddSidePair(paths, c, OnTheLeft(s), ShadeImpulse, RearImpulse, filters.RearDelay);
            break;
        default: // the fronts and the extra front pair
            AddSidePair(paths, c, OnTheLeft(s), -1, FrontImpulse, filters.FrontDelay);
            break;
        }
    }
    return paths;
}

std::unique_ptr<TBlockRenderer> MakeWideHeadphoneRenderer(const TWideLayout& layout,
                                                          const TWideHeadphoneFilters& filters)
{
    return std::make_unique<TPathRenderer>(
        static_cast<int>(layout.Speakers.size()),
        std::vector<std::vector<float>>{filters.Front, filters.Side, filters.Rear, filters.Shade},
        WideHeadphonePaths(layout, filters));
}

// One curve buffer is reused: each curve is read from the set at `rate` and turned into its
// impulse before the next one overwrites it.
TWideHeadphoneFilters WideHeadphoneFilters(const THrtfSet& set, int rate, float frontDelay, float sideDelay)
{
    TWideHeadphoneFilters filters;
    RArray curve;
    set.FrontCurve(curve, rate);
    CurveToImpulse(curve, filters.Front);
    set.SideCurve(curve, rate);
    CurveToImpulse(curve, filters.Side);
    set.RearCurve(curve, rate);
    CurveToImpulse(curve, filters.Rear);
    THrtfSet::RearShadingCurve(curve, rate);
    CurveToImpulse(curve, filters.Shade);
    // Delays are clamped at 0 so that TPathRenderer's constructor, which throws on negative
    // delays, accepts every path.
    filters.FrontDelay = std::max(DelayToSamples(rate, frontDelay), 0);
    filters.SideDelay = std::max(DelayToSamples(rate, sideDelay), 0);
    // A negative DelayRear in the set means it has none, and the job's front delay is used
    // instead.
    filters.RearDelay = std::max(DelayToSamples(rate, set.DelayRear < 0.0f ? frontDelay : set.DelayRear), 0);
    return filters;
}

std::unique_ptr<TBlockRenderer> MakeWideSpeakerRenderer(const TWideLayout& layout,
                                                        const std::vector<float>& speakerImpulse)
{
    // ITU-style: a surround reaches its side 3 dB down; a back centre is split over both surrounds.
    constexpr float MinusThreeDb = 0.70710677f;
    std::vector<TEarPath> paths;
    for (int c = 0; c < static_cast<int>(layout.Speakers.size()); ++c)
    {
        const TSpeaker s = layout.Speakers[static_cast<std::size_t>(c)];
        if (s == TSpeaker::Centre || s == TSpeaker::LowFrequency || s == TSpeaker::BackCentre)
        {
            const bool centre = s != TSpeaker::BackCentre;
            // Centre and low-frequency go through impulse 0, the speakerImpulse, at gain 1; the
            // back centre goes plain at 0.70710677², about 0.5, to each side.
            const int impulse = centre ? 0 : -1;
            const float gain = centre ? 1.0f : MinusThreeDb * MinusThreeDb;
            paths.push_back({c, true, impulse, 0, gain});
            paths.push_back({c, false, impulse, 0, gain});
            continue;
        }
        const bool surround = s == TSpeaker::SideLeft || s == TSpeaker::SideRight ||
                              s == TSpeaker::BackLeft || s == TSpeaker::BackRight;
        // Every other speaker gives a single undelayed path to its own side: gain 1 for the fronts
        // and 0.70710677 for side and back speakers.
        paths.push_back({c, OnTheLeft(s), -1, 0, surround ? MinusThreeDb : 1.0f});
    }
    return std::make_unique<TPathRenderer>(static_cast<int>(layout.Speakers.size()),
                                           std::vector<std::vector<float>>{speakerImpulse}, std::move(paths));
}

// Builds "index azimuth" entries joined by "|". A layout starting FrontLeft, FrontRight, Centre,
// LowFrequency gives "0 30|1 330|2 0|…", with index 3 absent.
std::string SofalizerSpeakers(const TWideLayout& layout)
{
    std::string text;
    for (std::size_t c = 0; c < layout.Speakers.size(); ++c)
    {
        int azimuth = 0;
        switch (layout.Speakers[c])
        {
        case TSpeaker::LowFrequency:
            // Skipping the low-frequency channel leaves a gap in the indices; later channels keep
            // their own index.
            continue; // the filter keeps it out of the head model by itself
        case TSpeaker::FrontLeft:
            azimuth = 30;
            break;
        case TSpeaker::FrontRight:
            azimuth = 330;
            break;
        case TSpeaker::FrontLeftCentre:
            azimuth = 15;
            break;
        case TSpeaker::FrontRightCentre:
            azimuth = 345;
            break;
        case TSpeaker::SideLeft:
            azimuth = 90;
            break;
        case TSpeaker::SideRight:
            azimuth = 270;
            break;
        case TSpeaker::BackLeft:
            azimuth = 150;
            break;
        case TSpeaker::BackRight:
            azimuth = 210;
            break;
        case TSpeaker::BackCentre:
            azimuth = 180;
            break;
        case TSpeaker::Centre:
            azimuth = 0;
            break;
        }
        // The separator goes only between entries, so the text neither starts nor ends with "|".
        text += (text.empty() ? "" : "|") + std::to_string(c) + " " + std::to_string(azimuth);
    }
    return text;
}

std::string WideLayoutFilter(const TWideLayout& layout)
{
    // Passes the layout's Name as ffmpeg's channel layout name, for example
    // "aformat=channel_layouts=" followed by that name.
    return std::string("aformat=channel_layouts=") + layout.Name;
}

} // namespace sonvexa
