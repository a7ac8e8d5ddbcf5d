/*
 * Feeds blocks of source frames through the headphone renderers and on to a sink, and checks an
 * HRTF set before rendering uses it. Each renderer splits a block into per-channel buffers that
 * hold filter history followed by the current block. It then zeroes the unused tail of a short
 * block, runs one kernel over the whole block, and keeps each buffer's end as history for the next
 * call, so RenderBlock calls must come in stream order. RenderFrames reads until the source runs
 * dry, shows progress through the hooks and stops early on a break request. HRTFUsableForRendering
 * and RenderSetUpUsable reject delays and filters that the buffers and kernels cannot take.
 */
#include "convert/ConversionJob.h"
#include "convert/Render.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sonvexa
{

// Samples go between file and buffers by plain copies: the files are little-endian floats.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample files are little-endian");

namespace
{
constexpr int N = RenderBlockFrames;

void Interleave(const std::vector<float>& left, const std::vector<float>& right, float* out)
{
    // Reads N samples from each vector, so both must hold at least N, as OutLeft and OutRight do.
    for (int j = 0; j < N; ++j)
    {
        out[2 * j] = left[j];
        out[2 * j + 1] = right[j];
    }
}

// The last `keep` samples of a buffer become its history for the next block.
void KeepHistory(std::vector<float>& buffer, int keep)
{
    // Buffers are Offset + N long, so with keep = Offset this moves exactly the samples behind the
    // next block's start: taps 64 and delay 10 give Offset 74 and copy indices 4096..4169 to
    // 0..73. memmove is needed because the ranges overlap once Offset exceeds N.
    std::memmove(buffer.data(), buffer.data() + (buffer.size() - static_cast<std::size_t>(keep)),
                 static_cast<std::size_t>(keep) * sizeof(float));
}

void ZeroTail(std::vector<float>& buffer, int from, int n)
{
    // Frames n..N-1 of the current block become silence, so a short block does not feed the
    // previous block's samples into the filters again; for a full block the range is empty.
    std::fill(buffer.begin() + from + n, buffer.begin() + from + N, 0.0f);
}

} // namespace

void TProgressLines::Show(int percent)
{
    // A repeated percentage adds no new line.
    if (percent == LastPercent)
        return;
    LastPercent = percent;
    if (Hooks.AddLine)
        Hooks.AddLine(IntToStrZero(percent, 1) + "%");
}

int ProgressPercent(std::int64_t k, std::int64_t b)
{
    // With no known total, anything past the first block reads as 100. Example: k = 1, b = 8 gives
    // 12.5, which rounds to 12.
    if (b <= 0)
        return k == 0 ? 0 : 100;
    // nearbyint rounds in the default mode: to nearest, ties to even.
    return static_cast<int>(std::nearbyint(static_cast<double>(k) / static_cast<double>(b) * 100.0));
}

// ------------------------------------------------------------------------------------------------

THeadphoneStereoRenderer::THeadphoneStereoRenderer(const std::vector<float>& frontImpulse, int frontDelay,
                                                   TFirIsa isa)
    : Impulse(frontImpulse), Offset(static_cast<int>(frontImpulse.size()) + std::max(frontDelay, 0)),
      Isa(isa), Left(static_cast<std::size_t>(Offset + N), 0.0f), Right(Left.size(), 0.0f), OutLeft(N),
      OutRight(N)
{
}

void THeadphoneStereoRenderer::RenderBlock(const float* in, int n, float* out)
{
    float* l = Left.data() + Offset;
    float* r = Right.data() + Offset;
    // Only the n frames read are copied in; the kernel below still runs over all N frames, so the
    // output is always a whole block.
    for (int j = 0; j < n; ++j)
    {
        l[j] = in[2 * j];
        r[j] = in[2 * j + 1];
    }
    ZeroTail(Left, Offset, n);
    ZeroTail(Right, Offset, n);
    HeadphoneStereoKernel({Impulse.data(), static_cast<int>(Impulse.size()), Left.data(), Right.data(),
                           Offset, N, OutLeft.data(), OutRight.data()},
                          Isa);
    Interleave(OutLeft, OutRight, out);
    // Must come after the kernel, which reads the history at the front of each buffer.
    KeepHistory(Left, Offset);
    KeepHistory(Right, Offset);
}

// SideOffset is built from the front tap count, which equals the side one once the length check
// below passes. Negative delays are clamped to 0, so each offset is at least the tap count.
THeadphoneSurroundRenderer::THeadphoneSurroundRenderer(const std::vector<float>& frontImpulse,
                                                       const std::vector<float>& sideImpulse, int frontDelay,
                                                       int sideDelay, TFirIsa isa)
    : FrontImpulse(frontImpulse), SideImpulse(sideImpulse),
      FrontOffset(static_cast<int>(frontImpulse.size()) + std::max(frontDelay, 0)),
      SideOffset(static_cast<int>(frontImpulse.size()) + std::max(sideDelay, 0)), Isa(isa),
      FrontLeft(static_cast<std::size_t>(FrontOffset + N), 0.0f), FrontRight(FrontLeft.size(), 0.0f),
      SideLeft(static_cast<std::size_t>(SideOffset + N), 0.0f), SideRight(SideLeft.size(), 0.0f),
      Centre(N, 0.0f), OutLeft(N), OutRight(N)
{
    // Both paths share one tap count; a shorter side filter would be read past its end.
    if (sideImpulse.size() != frontImpulse.size())
        throw std::invalid_argument("front and side impulse responses differ in length");
}

void THeadphoneSurroundRenderer::RenderBlock(const float* in, int n, float* out)
{
    float* fl = FrontLeft.data() + FrontOffset;
    float* fr = FrontRight.data() + FrontOffset;
    float* sl = SideLeft.data() + SideOffset;
    float* sr = SideRight.data() + SideOffset;
    float* c = Centre.data();
    for (int j = 0; j < n; ++j)
    {
        const float* frame = in + 6 * j;
        fl[j] = frame[0];
        fr[j] = frame[1];
        // Centre and low-frequency channels are summed into one buffer, which keeps no history
        // because the surround kernel reads it only at j.
        c[j] = frame[2] + frame[3];
        sl[j] = frame[4];
        sr[j] = frame[5];
    }
    ZeroTail(FrontLeft, FrontOffset, n);
    ZeroTail(FrontRight, FrontOffset, n);
    ZeroTail(SideLeft, SideOffset, n);
    ZeroTail(SideRight, SideOffset, n);
    ZeroTail(Centre, 0, n);
    HeadphoneSurroundKernel({FrontImpulse.data(), SideImpulse.data(), static_cast<int>(FrontImpulse.size()),
                             FrontLeft.data(), FrontRight.data(), SideLeft.data(), SideRight.data(),
                             Centre.data(), FrontOffset, SideOffset, N, OutLeft.data(), OutRight.data()},
                            Isa);
    Interleave(OutLeft, OutRight, out);
    KeepHistory(FrontLeft, FrontOffset);
    KeepHistory(FrontRight, FrontOffset);
    KeepHistory(SideLeft, SideOffset);
    KeepHistory(SideRight, SideOffset);
}

// ------------------------------------------------------------------------------------------------

bool RenderFrames(const TFrameSource& source, TBlockRenderer* renderer, const TFloatSink& sink,
                  const TStageHooks& hooks, std::int64_t& framesIn)
{
    const std::size_t frameBytes = static_cast<std::size_t>(source.Channels) * sizeof(float);
    std::vector<float> inBlock(static_cast<std::size_t>(N) * static_cast<std::size_t>(source.Channels));
    std::vector<float> outBlock(2 * static_cast<std::size_t>(N));
    TProgressLines progress(hooks);
    int shortBlocks = 0;
    for (std::int64_t k = 0;; ++k)
    {
        if (hooks.BreakRequested && hooks.BreakRequested())
            return false;
        // A source without Percent gives -1, and no progress line is shown.
        const int percent = source.Percent ? source.Percent(k, framesIn) : -1;
        if (percent >= 0)
            progress.Show(percent);
        const std::size_t got = source.Read(inBlock.data(), inBlock.size() * sizeof(float));
        const int n = static_cast<int>(got / frameBytes);
        framesIn += n;
        // Without a renderer the input passes straight through as 2 * n samples, and the first
        // short read ends the pass.
        if (!renderer)
        {
            sink(inBlock.data(), 2 * static_cast<std::size_t>(n));
            if (n < N)
                return true;
            continue;
        }
        if (n < N)
            ++shortBlocks;
        renderer->RenderBlock(inBlock.data(), n, outBlock.data());
        // Always the whole block: the padding of the last ones carries the filters' ring-out.
        sink(outBlock.data(), outBlock.size());
        // A renderer run ends only after a read with no frames once at least two short reads have
        // occurred. For example, 5000 frames give reads of 4096, 904 and 0, and 8192 frames give
        // 4096, 4096, 0 and 0. Either way the result ends with at least one whole block of
        // ring-out.
        if (n == 0 && shortBlocks >= 2)
            return true;
    }
}

// ------------------------------------------------------------------------------------------------
// The job's headphone renderers (worker thread).

namespace
{
bool AllFinite(const RArray& values)
{
    // An empty array counts as finite.
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}
} // namespace

bool HRTFUsableForRendering(const THrtfSet& set, int rate, std::string& why)
{
    // A delay becomes a buffer length: out of range it would overflow or ask for gigabytes.
    for (const float delay : {set.DelayFront, set.DelayBack, set.RearDelay()})
    {
        const int samples = DelayToSamples(rate, delay);
        // Each delay must be finite and from 0 to MaxDelaySamples samples at this rate.
        if (!std::isfinite(delay) || samples < 0 || samples > MaxDelaySamples)
        {
            why = "the HRTF delay " + FloatToStrG(static_cast<double>(delay)) + " s is out of range at " + std::to_string(rate) +
                  " Hz";
            return false;
        }
    }
    using TCurve = void (THrtfSet::*)(RArray&, int) const;
    for (const TCurve curve :
         {&THrtfSet::FrontCurve, &THrtfSet::SideCurve, &THrtfSet::SpeakerCurve, &THrtfSet::RearCurve})
    {
        RArray samples, impulse;
        (set.*curve)(samples, rate);
        if (samples.empty())
        {
            why = "the HRTF table gives no curve";
            return false;
        }
        // The impulse is built only from a finite curve, so the test below catches a bad curve and
        // a bad impulse alike.
        if (AllFinite(samples))
            CurveToImpulse(samples, impulse);
        // Infinity or NaN would reach every output sample and the normalisation would make
        // silence of it, reported as a result.
        if (!AllFinite(samples) || !AllFinite(impulse))
        {
            why = "the HRTF table gives a filter that is not a finite number";
            return false;
        }
    }
    return true;
}

bool TConversionJob::RenderSetUpUsable()
{
    // A copy carrying the job's delays, so the check sees the delays the renderers will use.
    THrtfSet set = JobHRTF;
    set.DelayFront = DelayFront;
    set.DelayBack = DelayBack;
    std::string why;
    if (HRTFUsableForRendering(set, WavRate, why))
        return true;
    Fail(ErrUnusableHRTF, "Cannot render: " + why);
    return false;
}

TStageHooks TConversionJob::StageHooks()
{
    // The lambdas capture this, so the hooks must not outlive the job.
    return {[this] { return BreakRequested(); },
            [this](const std::string& line) { PostAddLine(LogWindow, line); }};
}

RArray TConversionJob::ImpulseOf(void (THrtfSet::*curve)(RArray&, int) const) const
{
    RArray samples, impulse;
    (JobHRTF.*curve)(samples, WavRate);
    CurveToImpulse(samples, impulse);
    return impulse;
}

} // namespace sonvexa
