// The headphone and speaker renderers as plain objects over blocks, and the one block loop that
// streams a source's frames through one of them (or past them, for stereo that passes through).
// New renderers (other layouts) derive from TBlockRenderer and are chosen by the job's
// MakeRenderer; the loop and the sinks need no change. Nothing here throws but as stated.
//
// Samples are 32-bit little-endian IEEE floats, frames interleaved. Memory is fixed per renderer
// (a few channel buffers of history plus one block), whatever the length of the file.
// Everything here runs on the calling thread; objects are used by one thread at a time.
#pragma once

#include "convert/FirKernels.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// What a streaming stage sees of its job: the Break flag, tested at the start of every block, and
// the log window's add-line. Either may be empty (never breaks, posts nothing).
struct TStageHooks
{
    std::function<bool()> BreakRequested;
    std::function<void(const std::string&)> AddLine;
};

// Progress of block k of a loop whose last block index is b: round(k / b * 100) in double, ties to
// even. With b = 0 (a file of at most one block) there is no meaningful ratio: 0 for the first
// block and 100 for every later one.
int ProgressPercent(std::int64_t k, std::int64_t b);

// The "N%" lines of a streaming stage: one line whenever the percentage changes, the first one
// for the first value shown.
class TProgressLines
{
public:
    explicit TProgressLines(const TStageHooks& hooks) : Hooks(hooks) {}
    void Show(int percent);

private:
    const TStageHooks& Hooks;
    int LastPercent = -1;
};

// One renderer: takes up to RenderBlockFrames interleaved input frames of Channels() channels and
// produces exactly RenderBlockFrames interleaved stereo output frames. Input frames n .. 4095 of a
// short block count as silence. The history that the filters and delays need is kept between calls.
class TBlockRenderer
{
public:
    virtual ~TBlockRenderer() = default;
    virtual int Channels() const = 0;
    // in: n * Channels() floats (0 <= n <= RenderBlockFrames); out: 2 * RenderBlockFrames floats.
    virtual void RenderBlock(const float* in, int n, float* out) = 0;
};

// Headphones from stereo: each channel straight to its own ear, and delayed by frontDelay samples
// and filtered by frontImpulse to the other ear. A negative delay counts as 0.
class THeadphoneStereoRenderer : public TBlockRenderer
{
public:
    THeadphoneStereoRenderer(const std::vector<float>& frontImpulse, int frontDelay,
                             TFirIsa isa = FastestFirIsa());
    int Channels() const override { return 2; }
    void RenderBlock(const float* in, int n, float* out) override;

private:
    std::vector<float> Impulse;
    int Offset; // taps + delay: where the current block starts in each buffer
    TFirIsa Isa;
    std::vector<float> Left, Right;
    std::vector<float> OutLeft, OutRight;
};

// Headphones from 5.1 (front left, front right, centre, low-frequency, left surround, right
// surround): fronts cross over through the front delay and filter, surrounds through the side
// delay and filter, centre plus low-frequency to both ears. Both impulses must have the same
// number of taps (std::invalid_argument otherwise). Negative delays count as 0.
class THeadphoneSurroundRenderer : public TBlockRenderer
{
public:
    THeadphoneSurroundRenderer(const std::vector<float>& frontImpulse, const std::vector<float>& sideImpulse,
                               int frontDelay, int sideDelay, TFirIsa isa = FastestFirIsa());
    int Channels() const override { return 6; }
    void RenderBlock(const float* in, int n, float* out) override;

private:
    std::vector<float> FrontImpulse, SideImpulse;
    int FrontOffset, SideOffset;
    TFirIsa Isa;
    std::vector<float> FrontLeft, FrontRight, SideLeft, SideRight, Centre;
    std::vector<float> OutLeft, OutRight;
};

// Loudspeakers from 5.1: each side gets its front and surround channel unchanged, both sides get
// centre plus low-frequency through speakerImpulse. No delays, no far-ear path.
class TSpeakerSurroundRenderer : public TBlockRenderer
{
public:
    explicit TSpeakerSurroundRenderer(const std::vector<float>& speakerImpulse,
                                      TFirIsa isa = FastestFirIsa());
    int Channels() const override { return 6; }
    void RenderBlock(const float* in, int n, float* out) override;

private:
    std::vector<float> Impulse;
    TFirIsa Isa;
    std::vector<float> FrontLeft, FrontRight, SideLeft, SideRight, Centre;
    std::vector<float> OutLeft, OutRight;
};

// Where the block loop puts its interleaved stereo floats.
using TFloatSink = std::function<void(const float*, std::size_t)>;

// Interleaved float frames of Channels channels. Read fills up to `bytes` bytes and returns the
// bytes it got, fewer only at the end. Percent gives the percentage to show before block k after
// framesIn frames, or -1 for none.
struct TFrameSource
{
    int Channels = 2;
    std::function<std::size_t(float*, std::size_t)> Read;
    std::function<int(std::int64_t k, std::int64_t framesIn)> Percent;
};

// The one block loop of every road. Reads blocks of RenderBlockFrames frames to the end of the
// source. With a renderer: one full output block per block read, and after the data two more blocks
// (the last short block padded with silence, then silence), so N input frames give
// 4096 * (N div 4096 + 2) output frames. Without one (stereo that passes through): the whole frames
// read, unchanged, nothing padded. Shows the source's percentages and stops at the start of a block
// once Break is requested: false then. framesIn counts the frames read. Throws what Read and the
// sink throw.
bool RenderFrames(const TFrameSource& source, TBlockRenderer* renderer, const TFloatSink& sink,
                  const TStageHooks& hooks, std::int64_t& framesIn);

} // namespace sonvexa
