// 32-bit rounding of every step is part of the result (the carried error is exactly v - q), so no
// contraction into fused multiply-adds.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif

#include "convert/FloatToWav.h"

#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

namespace sonvexa
{

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample files are little-endian");

// Bulk loops are compiled for the wider x86 vector units too, chosen when the program starts.
// ThreadSanitizer cannot run the start-up chooser (it runs before the sanitizer is ready), so a
// thread-checking build keeps the portable loop.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define SONVEXA_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SONVEXA_VECTOR_CLONES
#endif

namespace
{

// ClipToInt16 as a float holding the integer, so the carried error v - q is formed in 32-bit float.
inline float RoundClip(float v)
{
    if (v > 32767.0f)
        return 32767.0f;
    if (v < -32768.0f)
        return -32768.0f;
    if (v != v)
        return 0.0f;
    // Adding 1.5 * 2^23 leaves no bits for a fraction, so the sum is rounded to an integer in the
    // default mode (nearest, ties to even); subtracting it again is exact.
    constexpr float magic = 12582912.0f;
    return (v + magic) - magic;
}

// The same for the hot loop, where v is always a number: clamping first and then rounding gives
// what the branches above give, without branches.
inline float RoundClipNumber(float v)
{
    constexpr float magic = 12582912.0f;
    const float c = std::min(std::max(v, -32768.0f), 32767.0f);
    return (c + magic) - magic;
}

inline std::uint32_t Mix32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x21f0aaadu;
    x ^= x >> 15;
    x *= 0xd35a2d97u;
    x ^= x >> 15;
    return x;
}

// Draw number `index` of the dither stream with `key`: two rounds of an avalanche hash over the
// counter's halves, keyed. Within one high half it is a permutation of the low half, so no draw
// repeats before 2^32 draws.
inline std::uint32_t DrawAt(std::uint64_t key, std::uint64_t index)
{
    const auto low = static_cast<std::uint32_t>(index);
    const auto high = static_cast<std::uint32_t>(index >> 32);
    return Mix32(Mix32(low ^ static_cast<std::uint32_t>(key)) ^ high ^ static_cast<std::uint32_t>(key >> 32));
}

// Draws index .. index + Count - 1, in a form the compiler turns into vector code.
template <int Count> inline void DrawGroup(std::uint64_t key, std::uint64_t index, std::uint32_t* out)
{
    const auto low0 = static_cast<std::uint32_t>(index);
    const auto high0 = static_cast<std::uint32_t>(index >> 32);
    for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(Count); ++t)
    {
        const std::uint32_t low = low0 + t;
        const std::uint32_t high = high0 + (low < low0 ? 1u : 0u);
        out[t] = Mix32(Mix32(low ^ static_cast<std::uint32_t>(key)) ^ high ^
                       static_cast<std::uint32_t>(key >> 32));
    }
}

// u - 2^31 as a double, exactly.
inline double Centred(std::uint32_t u)
{
    return static_cast<double>(static_cast<std::int32_t>(u ^ 0x80000000u));
}

// For a partial sum p with 2^k <= |p| < 2^(k+1): toFloat := 1.5 * 2^(k+29), which rounds a double in
// that binade to the float grid, and oneBinade := whether p plus an error within 0.5 stays at least
// 0.5 inside the binade and below the clipping level.
__attribute__((always_inline)) inline void BinadeStep(double p, double& toFloat, std::uint8_t& oneBinade)
{
    const double a = std::fabs(p);
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    bits &= 0x7FF0000000000000ull;
    double binade; // 2^k <= a < 2^(k+1)
    std::memcpy(&binade, &bits, sizeof binade);
    toFloat = binade * 805306368.0; // * 1.5 * 2^29
    oneBinade = static_cast<std::uint8_t>(static_cast<int>(a >= 3.0) & static_cast<int>(a < 32766.0) &
                                          static_cast<int>(a - binade >= 1.0) &
                                          static_cast<int>(2.0 * binade - a > 1.0));
}

// The second pass over `frames` interleaved stereo frames: for each sample, left then right,
//     v := (r1 - r2) * 0.5 + x * Gain + Err    (x * Gain rounded to 32 bits, the sum in double,
//                                               then rounded to 32 bits)
//     q := ClipToInt16(v);  Err := v - q
// with r = u / 2^32 and the draws taken from the stream in the order left r1, left r2, right r1,
// right r2, starting at draw number `index`. (r1 - r2) * 0.5 is formed as (u1 - u2) * 2^-33, the
// same number exactly. A sample that is not a number, or an infinite one (the gain is then 0),
// counts as silence, so it cannot poison the rest of its channel through the carried error.
//
// The error chain of each channel is serial; everything else (draws, dither, scaling) is done for
// a group of frames ahead of it in vector code, so the processor overlaps it with the chain.
// The chain itself is the pass's cost. Where a sum is sure to stay within one binade of 2 to 32766
// (known ahead from the partial sum, the carried error being at most 0.5), its rounding to 32 bits
// is done in double by adding and taking away 1.5 * 2^(k+29) for the binade [2^k, 2^(k+1)):
// exactly the float's rounding (same grid, ties to even), without the slow conversions between
// double and float on the chain. Everything else takes the plain steps above. The carried error
// is held in double; it is always a float's value, so both steps see the same numbers.
// Compiled for the wider vector units too and chosen when the program starts.
SONVEXA_VECTOR_CLONES void DitherFrames(const float* x, std::size_t frames, float gain, std::uint64_t key,
                                        std::uint64_t index, float& errLeft, float& errRight,
                                        std::int16_t* out)
{
    constexpr int Group = 16;                        // frames
    constexpr double ToInteger = 6755399441055744.0; // 1.5 * 2^52: rounds a double to an integer
    double el = static_cast<double>(errLeft), er = static_cast<double>(errRight);
    for (std::size_t f0 = 0; f0 < frames; f0 += Group)
    {
        const std::size_t n = std::min<std::size_t>(Group, frames - f0);
        float samples[2 * Group] = {};
        std::memcpy(samples, x + 2 * f0, 2 * n * sizeof(float));
        std::uint32_t draws[4 * Group];
        DrawGroup<4 * Group>(key, index + 4 * f0, draws);
        // Infinite samples go too, not only NaNs: an infinite sample makes the gain 0, and infinity
        // times 0 is no number either (a finite sample times 0 is 0, so nothing else changes).
        for (float& sample : samples)
            sample = std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
        double partial[2 * Group];
        double toFloat[2 * Group]; // 1.5 * 2^(k+29) for the binade of the partial sum
        std::uint8_t oneBinade[2 * Group];
        for (int s = 0; s < 2 * Group; ++s)
        {
            const double dither = (Centred(draws[2 * s]) - Centred(draws[2 * s + 1])) * 0x1p-33;
            partial[s] = dither + static_cast<double>(samples[s] * gain);
            BinadeStep(partial[s], toFloat[s], oneBinade[s]);
        }
        std::int16_t* q = out + 2 * f0;
        for (std::size_t f = 0; f < n; ++f)
        {
            const std::size_t l = 2 * f;
            const std::size_t r = 2 * f + 1;
            if (__builtin_expect(
                    (oneBinade[l] & oneBinade[r]) != 0 && std::fabs(el) <= 0.5 && std::fabs(er) <= 0.5, 1))
            {
                const double vl = ((partial[l] + el) + toFloat[l]) - toFloat[l];
                const double vr = ((partial[r] + er) + toFloat[r]) - toFloat[r];
                const double ql = (vl + ToInteger) - ToInteger;
                const double qr = (vr + ToInteger) - ToInteger;
                el = static_cast<double>(vl - ql);
                er = static_cast<double>(vr - qr);
                q[l] = static_cast<std::int16_t>(ql);
                q[r] = static_cast<std::int16_t>(qr);
            }
            else
            {
                const float vl = static_cast<float>(partial[l] + el);
                const float ql = RoundClipNumber(vl);
                el = static_cast<double>(vl - ql);
                const float vr = static_cast<float>(partial[r] + er);
                const float qr = RoundClipNumber(vr);
                er = static_cast<double>(vr - qr);
                q[l] = static_cast<std::int16_t>(ql);
                q[r] = static_cast<std::int16_t>(qr);
            }
        }
    }
    errLeft = static_cast<float>(el);
    errRight = static_cast<float>(er);
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t RiffSize(std::int64_t frames)
{
    return static_cast<std::uint32_t>(frames) * 4u + 36u;
}
std::uint32_t DataSize(std::int64_t frames)
{
    return static_cast<std::uint32_t>(frames) * 4u;
}

} // namespace

std::int16_t ClipSampleToInt16(float v)
{
    return static_cast<std::int16_t>(RoundClip(v));
}

TDitherStream::TDitherStream()
{
    TRandomStream seeder; // seeded from the process-wide source
    const auto high = static_cast<std::uint64_t>(seeder.Next() * 4294967296.0);
    const auto low = static_cast<std::uint64_t>(seeder.Next() * 4294967296.0);
    KeyValue = (high << 32) | low;
}

void TDitherStream::Fill(std::uint32_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = DrawAt(KeyValue, Counter + i);
    Counter += count;
}

void TDitherStream::Skip(std::uint64_t count)
{
    Counter += count;
}

std::uint32_t TDitherStream::Next()
{
    std::uint32_t u = 0;
    Fill(&u, 1);
    return u;
}

void DitherToInt16(const float* x, std::size_t frames, float gain, TDitherStream& random, float& errLeft,
                   float& errRight, std::int16_t* out)
{
    DitherFrames(x, frames, gain, random.Key(), random.Position(), errLeft, errRight, out);
    random.Skip(4 * static_cast<std::uint64_t>(frames));
}

std::array<std::uint8_t, 44> MakeWavHeader(std::int64_t frames, std::int32_t rate)
{
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    PutLe32(h.data() + 4, RiffSize(frames));
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    PutLe32(h.data() + 16, 16);
    PutLe16(h.data() + 20, 1); // integer PCM
    PutLe16(h.data() + 22, 2);
    PutLe32(h.data() + 24, static_cast<std::uint32_t>(rate));
    PutLe32(h.data() + 28, static_cast<std::uint32_t>(rate) * 4u);
    PutLe16(h.data() + 32, 4);
    PutLe16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    PutLe32(h.data() + 40, DataSize(frames));
    return h;
}

bool NeedsRF64(std::int64_t frames)
{
    return frames * 4 + 36 > static_cast<std::int64_t>(UINT32_MAX);
}

std::vector<std::uint8_t> MakeResultWavHeader(std::int64_t frames, std::int32_t rate, bool rf64)
{
    const auto plain = MakeWavHeader(frames, rate);
    if (!rf64)
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    std::vector<std::uint8_t> h(80, 0);
    const auto put64 = [&h](std::size_t at, std::uint64_t v)
    {
        PutLe32(h.data() + at, static_cast<std::uint32_t>(v));
        PutLe32(h.data() + at + 4, static_cast<std::uint32_t>(v >> 32));
    };
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * 4u;
    std::memcpy(h.data(), "RF64", 4);
    PutLe32(h.data() + 4, 0xFFFFFFFFu);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "ds64", 4);
    PutLe32(h.data() + 16, 28);
    put64(20, dataBytes + 72); // the RIFF size: the file less its first 8 bytes
    put64(28, dataBytes);
    put64(36, static_cast<std::uint64_t>(frames));
    PutLe32(h.data() + 44, 0); // no table entries
    // "fmt " as in the plain header (16 + 8 bytes from its offset 12), then "data".
    std::memcpy(h.data() + 48, plain.data() + 12, 24);
    std::memcpy(h.data() + 72, "data", 4);
    PutLe32(h.data() + 76, 0xFFFFFFFFu);
    return h;
}

namespace
{

// The larger magnitude of the extremes; the floor is the number 1e-40 itself: as a float literal it
// would be rounded below it, and a peak of exactly that float would escape the floor and get gain 0
// instead of 32766.
float PeakOfExtremes(float max, float min)
{
    const float peak = std::fabs(min) >= max ? std::fabs(min) : max;
    return static_cast<double>(peak) < 1e-40 ? 1.0f : peak;
}

} // namespace

void TPeakScan::Add(const float* samples, std::size_t count)
{
    // Lanes keep their own extremes so the loop vectorises; the overall extremes are the same values.
    constexpr int Lanes = 16;
    float laneMax[Lanes], laneMin[Lanes];
    std::fill(laneMax, laneMax + Lanes, Max);
    std::fill(laneMin, laneMin + Lanes, Min);
    std::size_t i = 0;
    for (; i + Lanes <= count; i += Lanes)
        for (int k = 0; k < Lanes; ++k)
        {
            const float x = samples[i + static_cast<std::size_t>(k)];
            laneMax[k] = x >= laneMax[k] ? x : laneMax[k];
            laneMin[k] = x <= laneMin[k] ? x : laneMin[k];
        }
    for (; i < count; ++i)
    {
        const float x = samples[i];
        laneMax[0] = x >= laneMax[0] ? x : laneMax[0];
        laneMin[0] = x <= laneMin[0] ? x : laneMin[0];
    }
    for (int k = 0; k < Lanes; ++k)
    {
        if (laneMax[k] >= Max)
            Max = laneMax[k];
        if (laneMin[k] <= Min)
            Min = laneMin[k];
    }
}

float TPeakScan::Peak() const
{
    return PeakOfExtremes(Max, Min);
}

float GainForPeak(float peak)
{
    const float gain = WavPeakLevel / peak;
    return std::isinf(gain) ? 0.0f : gain;
}

} // namespace sonvexa
