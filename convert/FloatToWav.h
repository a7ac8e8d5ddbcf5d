// The last step of every conversion, as pure pieces: interleaved stereo 32-bit floats become a
// 16-bit PCM stereo WAV with a 44-byte header (RF64 when large), normalised to a peak of 32766,
// with triangular dither and the quantisation error of each sample carried into the next sample
// of the same channel. The second pass that puts them together is WriteWavPass (Spool.h).
// Any thread; nothing here throws; a dither stream belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Results whose RIFF size (data + 36 bytes) does not fit 32 bits are written as RF64.
bool NeedsRF64(std::int64_t frames);

// The header of a 16-bit stereo WAV of `frames` frames: MakeWavHeader's 44 bytes, or with rf64 an
// 80-byte RF64 header as ffmpeg and libsndfile read it ("RF64", size 0xFFFFFFFF, "WAVE", a "ds64"
// chunk of 28 bytes with the 64-bit RIFF size, data size and frame count and an empty table, then
// "fmt " and "data" with its size 0xFFFFFFFF).
std::vector<std::uint8_t> MakeResultWavHeader(std::int64_t frames, std::int32_t rate, bool rf64);

// The dither's uniform numbers: a stream of 32-bit draws, each read as u / 2^32 in [0, 1). Draw i
// is a keyed hash of the counter i, so the writer makes the draws of a group of frames at once in
// vector code while still using them one by one in stream order. Any thread; one object per thread.
class TDitherStream
{
public:
    TDitherStream(); // key from the process-wide random source
    explicit TDitherStream(std::uint64_t key) : KeyValue(key) {}
    // The next `count` draws, in order.
    void Fill(std::uint32_t* out, std::size_t count);
    std::uint32_t Next();
    // Passes over `count` draws that were taken by other means (Key and Position tell which).
    void Skip(std::uint64_t count);
    std::uint64_t Key() const { return KeyValue; }
    std::uint64_t Position() const { return Counter; }
    static double ToUnit(std::uint32_t u) { return static_cast<double>(u) * (1.0 / 4294967296.0); }

private:
    std::uint64_t KeyValue;
    std::uint64_t Counter = 0;
};

// The second pass in two steps, so that the work beside the serial error chains can be done on
// another thread: Prepare takes `frames` interleaved stereo frames x whose first draw is number
// `index` of the stream with `key`; Dither then runs the chains over them, carrying
// errLeft/errRight in and out. Together, and with the stream moved on by 4 * frames draws, they
// write exactly what DitherToInt16 writes. Any thread; one object per thread at a time.
struct TPreparedFrames
{
    void Prepare(const float* x, std::size_t frames, float gain, std::uint64_t key, std::uint64_t index);
    void Dither(float& errLeft, float& errRight, std::int16_t* out) const;
    std::size_t Frames = 0;
    // Per sample: its sum dither + x * gain, in units of 2^-33 where it takes the fast steps (Shift,
    // its grid, is not 0), else the bits of the double.
    std::vector<std::int64_t> Partial;
    std::vector<std::uint8_t> Shift;
};

// The second pass over `frames` interleaved stereo frames x, for each sample left then right:
//     v := (r1 - r2) * 0.5 + x * gain + err   (x * gain rounded to 32 bits, the sum in double,
//                                              then rounded to 32 bits)
//     q := ClipSampleToInt16(v);  err := v - q  (32-bit)
// r1, r2 are the stream's next two draws as u / 2^32 (four per frame: left r1, left r2, right r1,
// right r2). A sample that is not a finite number (NaN, or infinite, which makes the writer's gain
// 0) counts as silence (its dither and carried error stay).
// errLeft/errRight carry in and out. Writes 2 * frames samples to out. The pass's contract in
// one call, both steps on the calling thread (the second pass itself splits them over threads).
void DitherToInt16(const float* x, std::size_t frames, float gain, TDitherStream& random, float& errLeft,
                   float& errRight, std::int16_t* out);

// The first pass as a reusable piece, for samples that arrive in pieces: running extremes of every
// sample, both channels alike (Max := x when x >= Max, Min := x when x <= Min), the peak as the
// writer takes it (|Min| when |Min| >= Max, else Max; 1.0 below 1e-40) and the gain from it.
struct TPeakScan
{
    float Max = -3.4e38f;
    float Min = 3.4e38f;
    void Add(const float* samples, std::size_t count);
    float Peak() const;
};
// WavPeakLevel / peak in 32-bit float; 0 when that overflows.
float GainForPeak(float peak);

} // namespace sonvexa
