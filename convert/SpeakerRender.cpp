#include "convert/ConversionJob.h"
#include "convert/Render.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace sonvexa
{
namespace
{
constexpr int N = RenderBlockFrames;
constexpr int CopyFrames = 1024; // the pass-through copies in 8 KiB pieces

} // namespace

TSpeakerSurroundRenderer::TSpeakerSurroundRenderer(const std::vector<float>& speakerImpulse, TFirIsa isa)
    : Impulse(speakerImpulse), Isa(isa), FrontLeft(N), FrontRight(N), SideLeft(N), SideRight(N),
      Centre(speakerImpulse.size() + N, 0.0f), OutLeft(N), OutRight(N)
{
}

void TSpeakerSurroundRenderer::RenderBlock(const float* in, int n, float* out)
{
    const int taps = static_cast<int>(Impulse.size());
    float* c = Centre.data() + taps;
    for (int j = 0; j < n; ++j)
    {
        const float* frame = in + 6 * j;
        FrontLeft[j] = frame[0];
        FrontRight[j] = frame[1];
        c[j] = frame[2] + frame[3];
        SideLeft[j] = frame[4];
        SideRight[j] = frame[5];
    }
    for (std::vector<float>* buffer : {&FrontLeft, &FrontRight, &SideLeft, &SideRight})
        std::fill(buffer->begin() + n, buffer->end(), 0.0f);
    std::fill(Centre.begin() + taps + n, Centre.end(), 0.0f);
    SpeakerSurroundKernel({Impulse.data(), taps, FrontLeft.data(), FrontRight.data(), SideLeft.data(),
                           SideRight.data(), Centre.data(), N, OutLeft.data(), OutRight.data()},
                          Isa);
    for (int j = 0; j < N; ++j)
    {
        out[2 * j] = OutLeft[j];
        out[2 * j + 1] = OutRight[j];
    }
    // Only the centre path has a filter, so only it keeps history.
    std::memmove(Centre.data(), Centre.data() + N, static_cast<std::size_t>(taps) * sizeof(float));
}

std::int64_t RunStereoCopy(TFileStream& in, TFileStream& out, std::int64_t frameCount,
                           const TStageHooks& hooks)
{
    std::vector<float> block(2 * static_cast<std::size_t>(CopyFrames));
    const std::int64_t b = (frameCount - 1) / CopyFrames; // truncating
    TProgressLines progress(hooks);
    std::int64_t written = 0;
    for (std::int64_t k = 0; k <= b; ++k)
    {
        if (hooks.BreakRequested && hooks.BreakRequested())
            break;
        progress.Show(ProgressPercent(k, b));
        const std::size_t got = in.Read(block.data(), block.size() * sizeof(float));
        const std::size_t frames = got / (2 * sizeof(float));
        out.Write(block.data(), frames * 2 * sizeof(float));
        written += static_cast<std::int64_t>(frames);
    }
    return written;
}

// ------------------------------------------------------------------------------------------------
// The speaker job's renderers (worker thread).

void TSpeakerConversionJob::ConvertStereo(std::string InName, std::string OutName)
{
    if (ErrorCode > 0)
        return;
    TFileStream in = OpenWithRetry(InName);
    if (!in.IsOpen())
        return;
    // Kept letter for letter.
    AnnounceStage("Convert stereo audiofile to Speaker audiofile " + SourceName);
    TFileStream out = CreateWithRetry(OutName);
    if (!out.IsOpen())
        return; // the input closes as it goes out of scope
    in.Seek(DataOffset);
    RunStereoCopy(in, out, FrameCount, StageHooks());
    CloseStage(in, out);
}

void TSpeakerConversionJob::ConvertSurround(std::string InName, std::string OutName)
{
    if (ErrorCode > 0)
        return;
    TFileStream in = OpenWithRetry(InName);
    if (!in.IsOpen() || !RenderSetUpUsable())
        return;
    const RArray speakerImpulse = ImpulseOf(&THrtfSet::SpeakerCurve);
    // Kept letter for letter.
    AnnounceStage("Convert 5.1 audiofile to Speaker audiofile " + SourceName);
    TSpeakerSurroundRenderer renderer(speakerImpulse);
    RenderToRaw(in, OutName, renderer);
}

} // namespace sonvexa
