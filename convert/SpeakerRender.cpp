/*
 * Turns interleaved six-channel blocks into interleaved stereo: the front and side channels and a
 * centre made by summing channels 2 and 3 go into their own buffers, and SpeakerSurroundKernel
 * renders them with the impulse under the chosen Isa. The centre buffer keeps the impulse's length
 * of earlier samples ahead of each block.
 */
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

} // namespace

TSpeakerSurroundRenderer::TSpeakerSurroundRenderer(const std::vector<float>& speakerImpulse, TFirIsa isa)
    : Impulse(speakerImpulse), Isa(isa), FrontLeft(N), FrontRight(N), SideLeft(N), SideRight(N),
      Centre(speakerImpulse.size() + N, 0.0f), OutLeft(N), OutRight(N)
{
}

void TSpeakerSurroundRenderer::RenderBlock(const float* in, int n, float* out)
{
    const int taps = static_cast<int>(Impulse.size());
    // The block is written after the taps history samples: with taps 3 and N 4, it fills
    // Centre[3..7).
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
    // A short block (n below N) is zero-padded so the kernel always gets N frames; n must not
    // exceed N.
    for (std::vector<float>* buffer : {&FrontLeft, &FrontRight, &SideLeft, &SideRight})
        std::fill(buffer->begin() + n, buffer->end(), 0.0f);
    std::fill(Centre.begin() + taps + n, Centre.end(), 0.0f);
    SpeakerSurroundKernel({Impulse.data(), taps, FrontLeft.data(), FrontRight.data(), SideLeft.data(),
                           SideRight.data(), Centre.data(), N, OutLeft.data(), OutRight.data()},
                          Isa);
    // All N frames are written, so out needs room for 2 * N floats even when n is smaller.
    for (int j = 0; j < N; ++j)
    {
        out[2 * j] = OutLeft[j];
        out[2 * j + 1] = OutRight[j];
    }
    // Only the centre path has a filter, so only it keeps history.
    std::memmove(Centre.data(), Centre.data() + N, static_cast<std::size_t>(taps) * sizeof(float));
}

} // namespace sonvexa
