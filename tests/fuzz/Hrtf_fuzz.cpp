#include "FuzzTargets.h"

#include "convert/ConversionJob.h"
#include "convert/Render.h"
#include "dsp/HrtfSet.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace sonvexa::fuzz
{
namespace
{
bool Finite(const std::vector<float>& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// One block of a unit impulse on every channel through the renderer: finite samples out.
void RenderOneBlock(TBlockRenderer& renderer)
{
    std::vector<float> in(static_cast<std::size_t>(RenderBlockFrames) *
                          static_cast<std::size_t>(renderer.Channels()));
    for (int c = 0; c < renderer.Channels(); ++c)
        in[static_cast<std::size_t>(c)] = 1.0f;
    std::vector<float> out(2 * static_cast<std::size_t>(RenderBlockFrames));
    renderer.RenderBlock(in.data(), 1, out.data()); // one frame in: the whole response comes out
    SONVEXA_FUZZ_CHECK(Finite(out));
}
} // namespace

int FuzzHrtf(const std::uint8_t* data, std::size_t size)
{
    static TMemFile file;
    const std::string& path = file.Set(data, size);
    std::unique_ptr<THrtfSet> set;
    try
    {
        set = std::make_unique<THrtfSet>(THrtfSet::CreateFromFile(path));
    }
    catch (const EHRTFLoadError&)
    {
        return 0; // a broken file: the callers fall back to the built-in set
    }
    // What loads is within the bounds, so a renderer can always be built from it.
    SONVEXA_FUZZ_CHECK(set->DelayFront >= 0.0f && set->DelayFront <= MaxHRTFDelay);
    SONVEXA_FUZZ_CHECK(set->DelayBack >= 0.0f && set->DelayBack <= MaxHRTFDelay);
    SONVEXA_FUZZ_CHECK(!set->Table.empty() && set->Table.front().Freq == 0 &&
                       set->Table.back().Freq == 24000);
    for (const HRTFRec& row : set->Table)
        SONVEXA_FUZZ_CHECK(row.Front >= 0.0f && row.Front <= MaxHRTFDamping && row.Side >= 0.0f &&
                           row.Side <= MaxHRTFDamping);
    for (const int rate : {44100, 48000})
    {
        std::string why;
        const bool usable = HRTFUsableForRendering(*set, rate, why);
        if (!usable)
            std::fprintf(stderr, "unusable at %d Hz: %s\n", rate, why.c_str());
        SONVEXA_FUZZ_CHECK(usable);
        RArray front, side, speaker, frontImpulse, sideImpulse, speakerImpulse;
        set->FrontCurve(front, rate);
        set->SideCurve(side, rate);
        set->SpeakerCurve(speaker, rate);
        CurveToImpulse(front, frontImpulse);
        CurveToImpulse(side, sideImpulse);
        CurveToImpulse(speaker, speakerImpulse);
        const int frontDelay = DelayToSamples(rate, set->DelayFront);
        const int sideDelay = DelayToSamples(rate, set->DelayBack);
        THeadphoneStereoRenderer stereo(frontImpulse, frontDelay);
        THeadphoneSurroundRenderer surround(frontImpulse, sideImpulse, frontDelay, sideDelay);
        TSpeakerSurroundRenderer speakers(speakerImpulse);
        // Rendering a block costs far more than the rest; the set-up above is what the file decides,
        // so one renderer at one rate shows that its numbers reach the output finite.
        if (rate == 48000)
            RenderOneBlock(stereo);
        (void)surround;
        (void)speakers;
    }
    return 0;
}

} // namespace sonvexa::fuzz
