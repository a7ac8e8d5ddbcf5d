// Renderers for sources of seven or eight channels (6.1, 7.0, 7.1 and its wide forms): headphones
// from the head model's front, side and back paths, and the fold-down for two loudspeakers; and
// the sofalizer's speaker positions for those layouts.
//
// Sources of up to six channels never come here: their renderers (Render.h) stay as they are.
// Samples are 32-bit floats, frames interleaved in the layout's channel order (TWideLayout).
// Objects are used by one thread at a time; construction throws std::invalid_argument for
// impulses of different lengths or negative delays. Memory is fixed per renderer.
#pragma once

#include "convert/Render.h"
#include "dsp/HrtfSet.h"
#include "sources/ChannelLayouts.h"

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// One way from an input channel to an ear: straight (Impulse < 0) or through one of the
// renderer's impulses, Delay samples late, times Gain.
struct TEarPath
{
    int Channel;
    bool Left;
    int Impulse; // index into the renderer's impulses; -1 for the plain sample
    int Delay;   // samples, >= 0
    float Gain;
};

// Any set of paths over `channels` inputs; each ear is the sum of its paths in the order given.
class TPathRenderer : public TBlockRenderer
{
public:
    TPathRenderer(int channels, std::vector<std::vector<float>> impulses, std::vector<TEarPath> paths);
    int Channels() const override { return ChannelCount; }
    void RenderBlock(const float* in, int n, float* out) override;

private:
    int ChannelCount;
    std::vector<std::vector<float>> Impulses;
    std::vector<TEarPath> Paths;
    int Taps = 0;
    int History = 0; // samples kept before the current block in each channel buffer
    std::vector<std::vector<float>> Buffers;
    std::vector<float> OutLeft, OutRight;
};

// The impulses and delays a headphone rendering of a wide layout uses, at one sample rate.
struct TWideHeadphoneFilters
{
    std::vector<float> Front, Side, Rear, Shade; // far ear front, side, back; near ear of a back speaker
    int FrontDelay = 0, SideDelay = 0, RearDelay = 0;
};

// Front and side speakers as the 5.1 renderer treats them (the extra front pair of the wide layouts
// with the fronts); back speakers: the near ear through the pinna's shading, the far ear through
// the back column after the back delay; a back centre through the shading to both ears; centre and
// low-frequency to both ears unchanged.
std::vector<TEarPath> WideHeadphonePaths(const TWideLayout& layout, const TWideHeadphoneFilters& filters);
std::unique_ptr<TBlockRenderer> MakeWideHeadphoneRenderer(const TWideLayout& layout,
                                                          const TWideHeadphoneFilters& filters);
// The filters of `set` at `rate`, with the given front and side delays in seconds (the job's own)
// and the set's back delay (RearDelay of the set, front delay when it has none).
TWideHeadphoneFilters WideHeadphoneFilters(const THrtfSet& set, int rate, float frontDelay, float sideDelay);

// Loudspeakers: fronts (and the extra front pair) to their side unchanged; side and back speakers
// to their side at -3 dB; a back centre to both sides at -6 dB; centre and low-frequency to both
// through speakerImpulse, as for 5.1.
std::unique_ptr<TBlockRenderer> MakeWideSpeakerRenderer(const TWideLayout& layout,
                                                        const std::vector<float>& speakerImpulse);

// The sofalizer's "speakers" value for `layout`: every channel but the low-frequency one by its
// index with its azimuth (fronts 30/330, extra fronts 15/345, centre 0, sides 90/270, backs
// 150/210, back centre 180), e.g. "0 30|1 330|2 0|4 150|5 210|6 90|7 270". Positions by channel name
// are ignored by the filter for some layouts; by index they are not.
std::string SofalizerSpeakers(const TWideLayout& layout);

// The filter that makes the decoder deliver exactly `layout`'s channel order.
std::string WideLayoutFilter(const TWideLayout& layout);

} // namespace sonvexa
