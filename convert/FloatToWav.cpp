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
// The error chains are scalar; the shifts by a variable count take one step with BMI2.
#define SONVEXA_SHIFT_CLONES __attribute__((target_clones("bmi2", "default")))
#else
#define SONVEXA_VECTOR_CLONES
#define SONVEXA_SHIFT_CLONES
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

// The fast steps count in units of 2^-33. Where a partial sum p lies at least 0.5 inside one binade
// [2^k, 2^(k+1)) between 3 and 32766 (the carried error being at most 0.5), p, the error and
// their sum are whole numbers of units (the dither is one, x * gain is a float of at least 2.5,
// the error a difference of two floats of that range), and the sum in double is exact. Rounding
// it to 32 bits is then rounding to a multiple of 2^(k+10) units, and rounding to an integer is
// rounding to a multiple of 2^33 units: integer adds, shifts and masks, ties to even.
constexpr double UnitsPerOne = 8589934592.0; // 2^33

// v rounded to a multiple of 2^shift, ties to even; exact for negative v too (shifts floor). The
// masks depend on the shift alone, so they are made beside the chain through v.
__attribute__((always_inline)) inline std::int64_t RoundUnits(std::int64_t v, std::int64_t shift)
{
    const std::int64_t halfLess = (std::int64_t(1) << (shift - 1)) - 1;
    const std::int64_t keep = -(std::int64_t(1) << shift);
    return (v + halfLess + ((v >> shift) & 1)) & keep;
}

// A carried error in units, when it is a whole number of them and at most 0.5 (only then may the
// fast steps take it).
inline bool ErrorInUnits(double e, std::int64_t& units)
{
    const double scaled = e * UnitsPerOne;
    if (!(std::fabs(e) <= 0.5) || scaled != std::trunc(scaled))
        return false;
    units = static_cast<std::int64_t>(scaled);
    return true;
}

// One channel's carried error: in units while the fast steps run, else the double the plain steps
// take (always a float's value).
struct TCarriedError
{
    explicit TCarriedError(float e) : Plain(static_cast<double>(e)) { Fast = ErrorInUnits(Plain, Units); }
    double Value() const { return Fast ? static_cast<double>(Units) / UnitsPerOne : Plain; }
    void Set(double e)
    {
        Plain = e;
        Fast = ErrorInUnits(e, Units);
    }
    double Plain;
    std::int64_t Units = 0;
    bool Fast;
};

// One fast step of one channel (p in units, the shift of its grid): the carried error becomes
// v - q; q is returned.
__attribute__((always_inline)) inline std::int16_t FastStep(std::int64_t p, std::int64_t shift,
                                                            std::int64_t& err)
{
    const std::int64_t v = RoundUnits(p + err, shift);
    const std::int64_t q = RoundUnits(v, 33);
    err = v - q;
    return static_cast<std::int16_t>(q >> 33);
}

// One plain step of one channel, for every other case.
__attribute__((always_inline)) inline std::int16_t PlainStep(double p, TCarriedError& err)
{
    const float v = static_cast<float>(p + err.Value());
    const float q = RoundClipNumber(v);
    err.Set(static_cast<double>(v - q));
    return static_cast<std::int16_t>(q);
}

// The part of the second pass beside the chains, for whole groups of 16 frames (samples past
// `frames` count as silence): the shift k + 10 of each sample's grid where its partial sum p lies
// at least 0.5 inside one binade of 3 to 32766, and then p in units; else 0 and the bits of p.
// Vector code.
constexpr std::size_t PrepareGroup = 16; // frames
SONVEXA_VECTOR_CLONES void PrepareFrames(const float* x, std::size_t frames, float gain, std::uint64_t key,
                                         std::uint64_t index, std::int64_t* partial, std::uint8_t* shift)
{
    constexpr int Group = static_cast<int>(PrepareGroup);
    for (std::size_t f0 = 0; f0 < frames; f0 += PrepareGroup)
    {
        const std::size_t n = std::min(PrepareGroup, frames - f0);
        float samples[2 * Group] = {};
        std::memcpy(samples, x + 2 * f0, 2 * n * sizeof(float));
        std::uint32_t draws[4 * Group];
        DrawGroup<4 * Group>(key, index + 4 * f0, draws);
        // Infinite samples go too, not only NaNs: an infinite sample makes the gain 0, and infinity
        // times 0 is no number either (a finite sample times 0 is 0, so nothing else changes).
        for (float& sample : samples)
            sample = std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
        std::int64_t p[2 * Group];
        std::uint8_t grid[2 * Group];
        for (int s = 0; s < 2 * Group; ++s)
        {
            const double dither = (Centred(draws[2 * s]) - Centred(draws[2 * s + 1])) * 0x1p-33;
            const double sum = dither + static_cast<double>(samples[s] * gain);
            const double a = std::fabs(sum);
            std::uint64_t bits;
            std::memcpy(&bits, &a, sizeof bits);
            bits &= 0x7FF0000000000000ull;
            double binade; // 2^k <= a < 2^(k+1)
            std::memcpy(&binade, &bits, sizeof binade);
            const int inside = static_cast<int>(a >= 3.0) & static_cast<int>(a < 32766.0) &
                               static_cast<int>(a - binade >= 1.0) & static_cast<int>(2.0 * binade - a > 1.0);
            grid[s] = static_cast<std::uint8_t>((static_cast<int>(bits >> 52) - 1013) & -inside);
            // For the fast steps p in units: p * 2^33 is a whole number below 2^48 there, and the
            // bits of it plus 1.5 * 2^52 hold it. For the plain steps the double itself.
            const double held = sum * UnitsPerOne + 6755399441055744.0;
            std::int64_t heldBits, sumBits;
            std::memcpy(&heldBits, &held, sizeof heldBits);
            std::memcpy(&sumBits, &sum, sizeof sumBits);
            const std::int64_t fastMask = -static_cast<std::int64_t>(inside);
            p[s] = ((heldBits - 0x4338000000000000) & fastMask) | (sumBits & ~fastMask);
        }
        // Whole groups: the buffers are made for them.
        std::memcpy(partial + 2 * f0, p, sizeof p);
        std::memcpy(shift + 2 * f0, grid, sizeof grid);
    }
}

// The sum of a sample the plain steps take, from its bits.
inline double PlainSum(std::int64_t bits)
{
    double p;
    std::memcpy(&p, &bits, sizeof p);
    return p;
}

// The two error chains over prepared frames: the pass's serial part.
SONVEXA_SHIFT_CLONES void ChainFrames(const std::int64_t* partial, const std::uint8_t* shift,
                                      std::size_t frames, float& errLeft, float& errRight, std::int16_t* out)
{
    TCarriedError el(errLeft), er(errRight);
    // The fast steps' errors live in registers; the carried errors take them back for a plain step.
    std::int64_t unitsLeft = el.Units, unitsRight = er.Units;
    bool fast = el.Fast && er.Fast;
    for (std::size_t f = 0; f < frames; ++f)
    {
        const std::size_t l = 2 * f;
        const std::size_t r = 2 * f + 1;
        if (__builtin_expect((shift[l] != 0) & (shift[r] != 0) & fast, 1))
        {
            out[l] = FastStep(partial[l], shift[l], unitsLeft);
            out[r] = FastStep(partial[r], shift[r], unitsRight);
        }
        else
        {
            // A sample with a fast grid holds units: exactly its sum times 2^33.
            const auto sum = [&](std::size_t s)
            { return shift[s] != 0 ? static_cast<double>(partial[s]) / UnitsPerOne : PlainSum(partial[s]); };
            el.Units = unitsLeft;
            er.Units = unitsRight;
            out[l] = PlainStep(sum(l), el);
            out[r] = PlainStep(sum(r), er);
            unitsLeft = el.Units;
            unitsRight = er.Units;
            fast = el.Fast && er.Fast;
        }
    }
    el.Units = unitsLeft;
    er.Units = unitsRight;
    errLeft = static_cast<float>(el.Value());
    errRight = static_cast<float>(er.Value());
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

// The pass over the frames, for each sample, left then right:
//     v := (r1 - r2) * 0.5 + x * Gain + Err    (x * Gain rounded to 32 bits, the sum in double,
//                                               then rounded to 32 bits)
//     q := ClipToInt16(v);  Err := v - q
// with r = u / 2^32 and the draws taken from the stream in the order left r1, left r2, right r1,
// right r2. (r1 - r2) * 0.5 is formed as (u1 - u2) * 2^-33, the same number exactly. A sample
// that is not a number, or an infinite one (the gain is then 0), counts as silence, so it cannot
// poison the rest of its channel through the carried error.
//
// The error chain of each channel is serial; everything else (draws, dither, scaling, the grid)
// is prepared ahead of it in vector code, on another thread when the caller has one. Where a sum
// is sure to stay within one binade of 3 to 32766 (known ahead from the partial sum, the carried
// error being at most 0.5), the chain takes the fast steps in integer units above, a few one-cycle
// operations per sample; everything else takes the plain steps as written. Both give the same
// numbers.
void TPreparedFrames::Prepare(const float* x, std::size_t frames, float gain, std::uint64_t key,
                              std::uint64_t index)
{
    const std::size_t rounded = (frames + PrepareGroup - 1) / PrepareGroup * PrepareGroup;
    if (Partial.size() < 2 * rounded)
    {
        Partial.resize(2 * rounded);
        Shift.resize(2 * rounded);
    }
    Frames = frames;
    PrepareFrames(x, frames, gain, key, index, Partial.data(), Shift.data());
}

void TPreparedFrames::Dither(float& errLeft, float& errRight, std::int16_t* out) const
{
    ChainFrames(Partial.data(), Shift.data(), Frames, errLeft, errRight, out);
}

void DitherToInt16(const float* x, std::size_t frames, float gain, TDitherStream& random, float& errLeft,
                   float& errRight, std::int16_t* out)
{
    // In blocks that stay in the first-level cache between the two steps.
    constexpr std::size_t Block = 1024;
    TPreparedFrames prepared;
    for (std::size_t f0 = 0; f0 < frames; f0 += Block)
    {
        const std::size_t n = std::min(Block, frames - f0);
        prepared.Prepare(x + 2 * f0, n, gain, random.Key(), random.Position());
        prepared.Dither(errLeft, errRight, out + 2 * f0);
        random.Skip(4 * static_cast<std::uint64_t>(n));
    }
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
