// The last step of every conversion: interleaved stereo 32-bit floats become a 16-bit PCM stereo
// WAV with a 44-byte header, normalised to a peak of 32766, with triangular dither and the
// quantisation error of each sample carried into the next sample of the same channel.
// The job's ConvertFloatToWav is a thin wrapper around WriteFloatToWav (FloatToWav.cpp).
#pragma once

#include "convert/Render.h"
#include "platform/FileStream.h"
#include "platform/Random.h"

#include <array>
#include <cstdint>

namespace sonvexa
{

// The peak level of the result: one step below full scale.
constexpr float WavPeakLevel = 32766.0f;

// A sample as a 16-bit integer: 32767 above 32767, -32768 below -32768, else rounded to nearest,
// ties to even. A value that is not a number gives 0. Pure, any thread.
std::int16_t ClipSampleToInt16(float v);

// The 44-byte header of a 16-bit stereo WAV of `frames` frames at `rate` Hz. The size fields are
// frames * 4 + 36 and frames * 4, stored modulo 2^32 as 32-bit arithmetic would.
std::array<std::uint8_t, 44> MakeWavHeader(std::int64_t frames, std::int32_t rate);

struct TFloatToWavResult
{
    std::int64_t Frames = 0;        // whole frames after the offset: what the header states first
    std::int64_t FramesWritten = 0; // fewer after a Break; the header is then rewritten to match
    float Peak = 0.0f;              // the largest magnitude found (1.0 for silence)
    float Gain = 0.0f;              // WavPeakLevel / Peak, 0 when that overflows
};

// Converts the floats of `in` from byte `offset` to its end into a WAV written to `out` (a new,
// empty file). Two passes in blocks of 1024 frames: the peak, then header and samples. Posts
// "0%" and every change of the percentage before each block of the second pass and stops there
// once Break is requested; the header's two size fields then state the frames actually written,
// so the file stays a valid WAV. Dither draws four numbers per frame from `random`, in the order
// left r1, left r2, right r1, right r2. Throws EFileError on a read or write error.
TFloatToWavResult WriteFloatToWav(TFileStream& in, std::int64_t offset, TFileStream& out, std::int32_t rate,
                                  TRandomStream& random, const TStageHooks& hooks);

} // namespace sonvexa
