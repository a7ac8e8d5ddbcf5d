#include "dsp/Loudness.h"

#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace sonvexa
{
namespace
{

constexpr double Pi = 3.14159265358979323846;
constexpr double MinusInfinity = -std::numeric_limits<double>::infinity();
constexpr int MinRate = 8000;
constexpr int MaxRate = 768000;
constexpr int MaxChannels = 32;
constexpr double SurroundWeight = 1.41;

// Gating in 100 ms steps: a momentary block is 4 steps, a short-term window 30.
constexpr int StepsPerSecond = 10;
constexpr int MomentarySteps = 4;
constexpr int ShortTermSteps = 30;
constexpr int RangeTailSteps = 15; // the 1.5 s of silence a file-based range meter appends

// -70 LUFS as a mean square, and the relative gates (-10 LU, -20 LU) as factors on a mean square.
const double AbsoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
constexpr double IntegratedRelativeGate = 0.1;
constexpr double RangeRelativeGate = 0.01;

// The true-peak interpolator: 4 phases of 12 taps (BS.1770-4 Annex 2). Phase k gives the value a
// quarter sample further on per k: y_k(n) = sum over t of Phase[k][t] * x[n - t].
constexpr int TpPhases = 4;
constexpr int TpTaps = 12;
constexpr int TpHistory = TpTaps - 1;
constexpr double TpPhase[TpPhases][TpTaps] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
};

// Frames handled per pass: the spread buffer of a stereo chunk stays in the first-level cache.
constexpr int ChunkFrames = 512;
// One lane group: a pair of channels, each sample repeated in four lanes (one per phase).
constexpr int GroupLanes = 2 * TpPhases;

// The kernel's vectors: one 8-lane vector per output group and tap, so each line maps onto one
// vector instruction (two on processors without 256-bit vectors). The pieces below are inlined
// into the kernel and so compiled for each of its targets.
typedef float F8 __attribute__((vector_size(32)));
typedef float F8u __attribute__((vector_size(32), aligned(4)));
typedef float F4 __attribute__((vector_size(16)));
typedef int I8 __attribute__((vector_size(32)));
#define SONVEXA_ABS(v)                                                                                       \
    reinterpret_cast<F8>(reinterpret_cast<I8>(v) & I8{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,        \
                                                      0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff})
#define SONVEXA_MAX(a, b) ((a) > (b) ? (a) : (b))
#define SONVEXA_INLINE inline __attribute__((always_inline))

// Frames whose samples are checked together before the interpolator runs over them.
constexpr int TpRun = 32;

SONVEXA_INLINE float HighestLane(const float* lanes, int count)
{
    float m = 0.0f;
    for (int l = 0; l < count; ++l)
        m = std::max(m, lanes[l]);
    return m;
}

// The largest lane, in three steps instead of a chain of eight.
SONVEXA_INLINE float LargestLane(const F8& lanes)
{
    F8 v = lanes; // not const: clang wants both arms of the vector choice of one type
    F8 m = SONVEXA_MAX(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    m = SONVEXA_MAX(m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
    m = SONVEXA_MAX(m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
    return m[0];
}

// The largest magnitudes of `count` frames of one group, the frames before x[0].
SONVEXA_INLINE void MaxBefore(const F8u* x, std::ptrdiff_t stride, int count, F8& window)
{
    for (int i = -count; i < 0; ++i)
        window = SONVEXA_MAX(window, SONVEXA_ABS(F8(x[i * stride])));
}

// One run of frames of group g: spread from `pairs` into x first when there are pairs, and the
// largest magnitudes of its samples into `samples`.
SONVEXA_INLINE void SpreadRun(const float* pairs, int start, int count, int g, int groups, F8u* x,
                              std::ptrdiff_t stride, F8& samples)
{
    // Two running maxima: half the chain of dependent instructions.
    F8 samples0 = {}, samples1 = {};
    if (pairs != nullptr)
    {
        const float* in = pairs + (static_cast<std::ptrdiff_t>(start) * groups + g) * 2;
        for (int i = 0; i < count; ++i, in += 2 * groups)
        {
            // Two broadcasts joined: one instruction each with 256-bit vectors.
            const F4 a = {in[0], in[0], in[0], in[0]};
            const F4 b = {in[1], in[1], in[1], in[1]};
            const F8 v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
            x[i * stride] = v;
            if (i % 2 == 0)
                samples0 = SONVEXA_MAX(samples0, SONVEXA_ABS(v));
            else
                samples1 = SONVEXA_MAX(samples1, SONVEXA_ABS(v));
        }
    }
    else
        for (int i = 0; i < count; ++i)
            samples0 = SONVEXA_MAX(samples0, SONVEXA_ABS(F8(x[i * stride])));
    samples = SONVEXA_MAX(samples0, samples1);
}

// The interpolator over one run of frames of one group: the largest |interpolated| into tp.
SONVEXA_INLINE void InterpolateRun(const F8* c, const F8u* x, std::ptrdiff_t stride, int count, F8& tp)
{
    for (int i = 0; i < count; ++i, x += stride)
    {
        // Two partial sums halve the chain of dependent additions.
        F8 even = c[0] * x[0];
        F8 odd = c[1] * x[-stride];
        even += c[2] * x[-2 * stride];
        odd += c[3] * x[-3 * stride];
        even += c[4] * x[-4 * stride];
        odd += c[5] * x[-5 * stride];
        even += c[6] * x[-6 * stride];
        odd += c[7] * x[-7 * stride];
        even += c[8] * x[-8 * stride];
        odd += c[9] * x[-9 * stride];
        even += c[10] * x[-10 * stride];
        odd += c[11] * x[-11 * stride];
        tp = SONVEXA_MAX(tp, SONVEXA_ABS(even + odd));
    }
}

// The whole of one group's new frames. A run of frames whose samples cannot lift the peak found so
// far (the interpolator's gain `bound` times their largest magnitude stays below it) is not
// interpolated: on programme material most of a file lies well below its peak, and the result is
// the same as interpolating everything.
SONVEXA_INLINE void KernelGroup(const F8* c, float bound, const float* pairs, float* spread, int frames,
                                int groups, int g, float* tpMax, float* spMax, float& peak)
{
    F8 tp = *reinterpret_cast<const F8u*>(tpMax + g * GroupLanes);
    F8 sp = *reinterpret_cast<const F8u*>(spMax + g * GroupLanes);
    const std::ptrdiff_t stride = groups; // in lane groups
    F8u* first = reinterpret_cast<F8u*>(spread) + TpHistory * stride + g;
    // The largest magnitudes of the run before (at first, of the history) and how many frames
    // that run had: the frames a run's interpolation reads before its own.
    F8 before = {};
    MaxBefore(first, stride, TpHistory, before);
    int beforeCount = TpHistory;
    for (int start = 0; start < frames; start += TpRun)
    {
        const int count = std::min(TpRun, frames - start);
        F8u* x = first + start * stride;
        F8 window = before;
        if (beforeCount < TpHistory)
            MaxBefore(x, stride, TpHistory, window);
        F8 samples;
        SpreadRun(pairs, start, count, g, groups, x, stride, samples);
        sp = SONVEXA_MAX(sp, samples);
        window = SONVEXA_MAX(window, samples);
        before = samples;
        beforeCount = count;
        if (LargestLane(window) * bound <= peak)
            continue;
        InterpolateRun(c, x, stride, count, tp);
        peak = std::max(peak, LargestLane(SONVEXA_MAX(tp, sp)));
    }
    *reinterpret_cast<F8u*>(tpMax + g * GroupLanes) = tp;
    *reinterpret_cast<F8u*>(spMax + g * GroupLanes) = sp;
}

// The true-peak kernel over `frames` new frames of a spread buffer: spread[(i * groups + g) * 8 + l]
// holds, for frame i and channel pair g, the first channel's sample in lanes 0-3 and the second's
// in lanes 4-7; the TpHistory frames before the first new one are the history. With `pairs` (the
// interleaved frames of 2 * groups channels) the new frames are spread here first; without, the
// buffer holds them already. Raises the per-lane maxima of |interpolated| (tpMax) and |sample|
// (spMax), 8 floats per group. Compiled for two instruction sets and chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void TruePeakKernel(const float* coefficients,
                                                                      const float* pairs, float* spread,
                                                                      int frames, int groups, float* tpMax,
                                                                      float* spMax)
{
    F8 c[TpTaps];
    F8 gain = {};
    for (int t = 0; t < TpTaps; ++t)
    {
        c[t] = *reinterpret_cast<const F8u*>(coefficients + t * GroupLanes);
        gain += SONVEXA_ABS(c[t]);
    }
    // The margin covers the rounding of the twelve products and their sum.
    const float bound = LargestLane(gain) * 1.001f;
    float peak = std::max(HighestLane(tpMax, groups * GroupLanes), HighestLane(spMax, groups * GroupLanes));
    for (int g = 0; g < groups; ++g)
        KernelGroup(c, bound, pairs, spread, frames, groups, g, tpMax, spMax, peak);
}
#undef SONVEXA_ABS
#undef SONVEXA_MAX
#undef SONVEXA_INLINE

// K-weighting of one pair of channels (the second one absent when `single`) and the sums of their
// squares. Both stages run in one 4-lane vector: lanes 0-1 put frame n of the pair through the
// shelf while lanes 2-3 put the shelf's output of frame n - 2 through the high pass, so one
// instruction serves both stages and the K-weighted signal comes out two frames late (the meter
// counts it that way throughout; a step border moves by 2/48000 s). Two frames rather than one,
// so that the shelf's output waits for nothing of the same vector one frame earlier. state: 12
// doubles per pair, the four lanes of s1 and s2, then the shelf's last two outputs (latest first);
// k: the ten coefficients of TBiquad shelf then high pass.
//
// Transposed direct form II with the output's feedback folded into the states: each state then
// waits for one multiplication and one addition of the previous ones instead of three operations,
// which is what bounds the speed of a recursive filter.
//     y = b0 x + s1,  s1' = (b1 - a1 b0) x + s2 - a1 s1,  s2' = (b2 - a2 b0) x - a2 s1
__attribute__((target_clones("avx2", "default"))) void KWeightPair(const double* k, const float* x,
                                                                   int channels, bool single,
                                                                   std::int64_t frames, double* state,
                                                                   double* squares)
{
    typedef double D2 __attribute__((vector_size(16)));
    typedef double D4 __attribute__((vector_size(32)));
    typedef double D2u __attribute__((vector_size(16), aligned(8)));
    typedef double D4u __attribute__((vector_size(32), aligned(8)));
    const D4 b0 = {k[0], k[0], k[5], k[5]}, a1 = {k[3], k[3], k[8], k[8]}, a2 = {k[4], k[4], k[9], k[9]};
    const D4 c1 = D4{k[1], k[1], k[6], k[6]} - a1 * b0, c2 = D4{k[2], k[2], k[7], k[7]} - a2 * b0;
    D4u* st = reinterpret_cast<D4u*>(state);
    D4 s1 = st[0], s2 = st[1];
    D2 previous = *reinterpret_cast<D2u*>(state + 8);
    D2 earlier = *reinterpret_cast<D2u*>(state + 10);
    D4 sum = {};
    auto run = [&](auto load)
    {
        for (std::int64_t i = 0; i < frames; ++i, x += channels)
        {
            const D2 v = load(x);
            const D4 u = __builtin_shufflevector(v, earlier, 0, 1, 2, 3);
            const D4 out = b0 * u + s1;
            const D4 s1n = (c1 * u + s2) - a1 * s1;
            s2 = c2 * u - a2 * s1;
            s1 = s1n;
            earlier = previous;
            previous = __builtin_shufflevector(out, out, 0, 1);
            sum += out * out; // lanes 2-3 count; 0-1 ride along for free
        }
    };
    if (single)
        run([](const float* at) { return D2{static_cast<double>(at[0]), 0.0}; });
    else
        run([](const float* at) { return D2{static_cast<double>(at[0]), static_cast<double>(at[1])}; });
    // Silence lets the states decay into subnormal numbers, which are slow: end them here.
    auto settle = [](double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; };
    for (int l = 0; l < 4; ++l)
    {
        state[l] = settle(s1[l]);
        state[4 + l] = settle(s2[l]);
    }
    state[8] = settle(previous[0]);
    state[9] = settle(previous[1]);
    state[10] = settle(earlier[0]);
    state[11] = settle(earlier[1]);
    squares[0] += sum[2];
    squares[1] += sum[3];
}

std::vector<double> DefaultWeights(int channels)
{
    if (channels < 1 || channels > MaxChannels)
        throw std::invalid_argument("loudness meter: " + std::to_string(channels) + " channels");
    std::vector<double> w(static_cast<std::size_t>(channels), 1.0);
    if (channels == 5)
        w[3] = w[4] = SurroundWeight;
    else if (channels == 6 || channels == 8)
    {
        w[3] = 0.0; // LFE
        for (std::size_t c = 4; c < w.size(); ++c)
            w[c] = SurroundWeight;
    }
    return w;
}

// Nearest rank: the smallest value with at least pct % of the values at or below it.
double Percentile(const std::vector<double>& sorted, int pct)
{
    std::size_t rank = (static_cast<std::size_t>(pct) * sorted.size() + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// The last ShortTermSteps 100 ms steps: K-weighted, channel-weighted sum of squares and frame count.
struct TStepRing
{
    std::array<double, ShortTermSteps> Sum{};
    std::array<std::int64_t, ShortTermSteps> Frames{};
    std::uint64_t Count = 0; // steps pushed so far

    void Push(double sum, std::int64_t frames)
    {
        Sum[Count % ShortTermSteps] = sum;
        Frames[Count % ShortTermSteps] = frames;
        ++Count;
    }
    // Mean square over the last `steps` steps (at most Count, at most ShortTermSteps).
    double MeanOfLast(int steps) const
    {
        double sum = 0.0;
        std::int64_t frames = 0;
        for (std::uint64_t i = Count - static_cast<std::uint64_t>(steps); i < Count; ++i)
        {
            sum += Sum[i % ShortTermSteps];
            frames += Frames[i % ShortTermSteps];
        }
        return sum / static_cast<double>(frames);
    }
};

} // namespace

double LoudnessOfMeanSquare(double meanSquare)
{
    return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10(meanSquare) : MinusInfinity;
}

double LinearToDb(double linear)
{
    return linear > 0.0 ? 20.0 * std::log10(linear) : MinusInfinity;
}

// The analog prototypes (centre frequency, gain and Q fitted to the 48 kHz coefficients of the
// recommendation) through the bilinear transform with the frequency prewarped, as in the RBJ cookbook.
TBiquad KWeightingShelf(int sampleRate)
{
    const double f0 = 1681.974450955533;
    const double gainDb = 3.999843853973347;
    const double q = 0.7071752369554196;
    const double k = std::tan(Pi * f0 / sampleRate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

TBiquad KWeightingHighPass(int sampleRate)
{
    const double f0 = 38.13547087602444;
    const double q = 0.5003270373238773;
    auto denominator = [&](double rate, double& k)
    {
        k = std::tan(Pi * f0 / rate);
        return 1.0 + k / q + k * k;
    };
    double k48 = 0, k = 0;
    // The recommendation's numerator is 1, -2, 1 at 48 kHz: the prototype's gain is what makes it so.
    const double gain = denominator(48000.0, k48);
    const double a0 = denominator(sampleRate, k);
    return {gain / a0, -2.0 * gain / a0, gain / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

struct TLoudnessMeter::TState
{
    int Rate = 0;
    int Channels = 0;
    int Groups = 0;              // channel pairs, the last one padded with a silent channel
    std::vector<double> Weights; // 2 * Groups, the padding weighted 0
    TBiquad Shelf{}, HighPass{};
    std::vector<double> KState;  // K-weighting states: 12 per pair (see KWeightPair)
    std::vector<double> Squares; // the current step's sums of squares, per channel (2 * Groups)

    std::uint64_t FramesSeen = 0;
    std::int64_t StepFill = 0;   // frames in the current step
    std::int64_t StepLength = 0; // frames of the current step
    TStepRing Steps;
    std::vector<double> Blocks;     // mean square of every 400 ms block
    std::vector<double> ShortTerms; // mean square of every 3 s window
    double MaxBlock = 0, MaxShortTerm = 0;

    std::array<float, TpTaps * GroupLanes> TpCoefficients{};
    std::vector<float> Spread; // (TpHistory + ChunkFrames) frames of Groups lane groups
    std::vector<float> TpMax, SpMax;

    TState(int sampleRate, const std::vector<double>& weights);
    // Steps are whole frames: step k ends at frame (k + 1) * rate / 10 rounded down.
    std::int64_t LengthOfStep(std::uint64_t step) const
    {
        const auto rate = static_cast<std::uint64_t>(Rate);
        return static_cast<std::int64_t>(((step + 1) * rate) / StepsPerSecond -
                                         (step * rate) / StepsPerSecond);
    }
    double CurrentStepSum() const;
    void CloseStep();
    void Filter(const float* in, std::int64_t frames);
    void Peaks(const float* in, int frames);
};

TLoudnessMeter::TState::TState(int sampleRate, const std::vector<double>& weights)
    : Rate(sampleRate), Channels(static_cast<int>(weights.size()))
{
    if (sampleRate < MinRate || sampleRate > MaxRate)
        throw std::invalid_argument("loudness meter: sample rate " + std::to_string(sampleRate));
    if (weights.empty() || weights.size() > static_cast<std::size_t>(MaxChannels))
        throw std::invalid_argument("loudness meter: " + std::to_string(weights.size()) + " channels");
    for (double w : weights)
        if (!std::isfinite(w) || w < 0.0)
            throw std::invalid_argument("loudness meter: bad channel weight");
    Groups = (Channels + 1) / 2;
    const auto lanes = static_cast<std::size_t>(2 * Groups);
    Weights = weights;
    Weights.resize(lanes, 0.0);
    Shelf = KWeightingShelf(sampleRate);
    HighPass = KWeightingHighPass(sampleRate);
    KState.assign(6 * lanes, 0.0);
    Squares.assign(lanes, 0.0);
    StepLength = LengthOfStep(0);
    for (int t = 0; t < TpTaps; ++t)
        for (int l = 0; l < GroupLanes; ++l)
            TpCoefficients[static_cast<std::size_t>(t * GroupLanes + l)] =
                static_cast<float>(TpPhase[l % TpPhases][t]);
    Spread.assign(static_cast<std::size_t>(TpHistory + ChunkFrames) * lanes * TpPhases, 0.0f);
    TpMax.assign(lanes * TpPhases, 0.0f);
    SpMax.assign(lanes * TpPhases, 0.0f);
}

double TLoudnessMeter::TState::CurrentStepSum() const
{
    double sum = 0.0;
    for (std::size_t c = 0; c < Weights.size(); ++c)
        sum += Weights[c] * Squares[c];
    return sum;
}

// Ends one 100 ms step: a momentary block once four steps exist, a short-term window once thirty do.
void TLoudnessMeter::TState::CloseStep()
{
    Steps.Push(CurrentStepSum(), StepLength);
    if (Steps.Count >= MomentarySteps)
    {
        Blocks.push_back(Steps.MeanOfLast(MomentarySteps));
        MaxBlock = std::max(MaxBlock, Blocks.back());
    }
    if (Steps.Count >= ShortTermSteps)
    {
        ShortTerms.push_back(Steps.MeanOfLast(ShortTermSteps));
        MaxShortTerm = std::max(MaxShortTerm, ShortTerms.back());
    }
    std::fill(Squares.begin(), Squares.end(), 0.0);
    StepFill = 0;
    StepLength = LengthOfStep(Steps.Count);
}

// K-weighting and the sums of squares, for frames that all belong to the current step.
void TLoudnessMeter::TState::Filter(const float* in, std::int64_t frames)
{
    const double k[10] = {Shelf.B0,    Shelf.B1,    Shelf.B2,    Shelf.A1,    Shelf.A2,
                          HighPass.B0, HighPass.B1, HighPass.B2, HighPass.A1, HighPass.A2};
    for (int g = 0; g < Groups; ++g)
        KWeightPair(k, in + 2 * g, Channels, 2 * g + 1 == Channels, frames,
                    KState.data() + 12 * static_cast<std::size_t>(g), Squares.data() + 2 * g);
}

// Spreads one chunk behind the kept history, runs the true-peak kernel and keeps the last frames
// as the next chunk's history.
void TLoudnessMeter::TState::Peaks(const float* in, int frames)
{
    const std::size_t frameLanes = static_cast<std::size_t>(Groups) * GroupLanes;
    float* out = Spread.data() + TpHistory * frameLanes;
    const float* pairs = in;
    if (Channels % 2 != 0)
    {
        pairs = nullptr;
        for (int i = 0; i < frames; ++i, in += Channels)
            for (int c = 0; c < 2 * Groups; ++c)
            {
                const float v = c < Channels ? in[c] : 0.0f;
                for (int l = 0; l < TpPhases; ++l)
                    *out++ = v;
            }
    }
    TruePeakKernel(TpCoefficients.data(), pairs, Spread.data(), frames, Groups, TpMax.data(), SpMax.data());
    std::memmove(Spread.data(), Spread.data() + static_cast<std::size_t>(frames) * frameLanes,
                 TpHistory * frameLanes * sizeof(float));
}

TLoudnessMeter::TLoudnessMeter(int sampleRate, int channels)
    : State(std::make_unique<TState>(sampleRate, DefaultWeights(channels)))
{
}

TLoudnessMeter::TLoudnessMeter(int sampleRate, const std::vector<double>& channelWeights)
    : State(std::make_unique<TState>(sampleRate, channelWeights))
{
}

TLoudnessMeter::~TLoudnessMeter() = default;
TLoudnessMeter::TLoudnessMeter(TLoudnessMeter&&) noexcept = default;
TLoudnessMeter& TLoudnessMeter::operator=(TLoudnessMeter&&) noexcept = default;

void TLoudnessMeter::Add(const float* interleaved, std::size_t frames)
{
    TState& s = *State;
    while (frames > 0)
    {
        const int chunk = static_cast<int>(std::min<std::size_t>(frames, ChunkFrames));
        s.Peaks(interleaved, chunk);
        const float* in = interleaved;
        std::int64_t left = chunk;
        while (left > 0)
        {
            const std::int64_t part = std::min(left, s.StepLength - s.StepFill);
            s.Filter(in, part);
            in += part * s.Channels;
            left -= part;
            s.StepFill += part;
            if (s.StepFill == s.StepLength)
                s.CloseStep();
        }
        s.FramesSeen += static_cast<std::uint64_t>(chunk);
        interleaved += static_cast<std::size_t>(chunk) * static_cast<std::size_t>(s.Channels);
        frames -= static_cast<std::size_t>(chunk);
    }
}

int TLoudnessMeter::SampleRate() const
{
    return State->Rate;
}

int TLoudnessMeter::Channels() const
{
    return State->Channels;
}

std::uint64_t TLoudnessMeter::Frames() const
{
    return State->FramesSeen;
}

double TLoudnessMeter::Momentary() const
{
    return State->Blocks.empty() ? MinusInfinity : LoudnessOfMeanSquare(State->Blocks.back());
}

double TLoudnessMeter::ShortTerm() const
{
    return State->ShortTerms.empty() ? MinusInfinity : LoudnessOfMeanSquare(State->ShortTerms.back());
}

double TLoudnessMeter::MaxMomentary() const
{
    return LoudnessOfMeanSquare(State->MaxBlock);
}

double TLoudnessMeter::MaxShortTerm() const
{
    return LoudnessOfMeanSquare(State->MaxShortTerm);
}

double TLoudnessMeter::Integrated() const
{
    double sum = 0.0;
    std::size_t count = 0;
    for (double z : State->Blocks)
        if (z > AbsoluteGate)
        {
            sum += z;
            ++count;
        }
    if (count == 0)
        return MinusInfinity;
    const double relativeGate = sum / static_cast<double>(count) * IntegratedRelativeGate;
    sum = 0.0;
    count = 0;
    for (double z : State->Blocks)
        if (z > AbsoluteGate && z > relativeGate)
        {
            sum += z;
            ++count;
        }
    return LoudnessOfMeanSquare(sum / static_cast<double>(count));
}

double TLoudnessMeter::LoudnessRange() const
{
    const TState& s = *State;
    // The silence after the end, on copies: the meter itself goes on as if nothing happened. The
    // step under way is completed with silence first.
    std::vector<double> values = s.ShortTerms;
    TStepRing steps = s.Steps;
    double partial = s.StepFill > 0 ? s.CurrentStepSum() : 0.0;
    for (int i = 0; i < RangeTailSteps; ++i)
    {
        steps.Push(partial, s.LengthOfStep(steps.Count));
        partial = 0.0;
        if (steps.Count >= ShortTermSteps)
            values.push_back(steps.MeanOfLast(ShortTermSteps));
    }

    std::vector<double> kept;
    double sum = 0.0;
    for (double z : values)
        if (z >= AbsoluteGate)
        {
            kept.push_back(z);
            sum += z;
        }
    if (kept.empty())
        return 0.0;
    const double relativeGate = sum / static_cast<double>(kept.size()) * RangeRelativeGate;
    std::vector<double> levels;
    for (double z : kept)
        if (z >= relativeGate)
            levels.push_back(LoudnessOfMeanSquare(z));
    if (levels.size() < 2)
        return 0.0;
    std::sort(levels.begin(), levels.end());
    return Percentile(levels, 95) - Percentile(levels, 10);
}

double TLoudnessMeter::SamplePeak() const
{
    return static_cast<double>(*std::max_element(State->SpMax.begin(), State->SpMax.end()));
}

double TLoudnessMeter::TruePeak() const
{
    const TState& s = *State;
    // The interpolator's tail: the last frames followed by silence.
    const std::size_t frameLanes = static_cast<std::size_t>(s.Groups) * GroupLanes;
    std::vector<float> tail(2 * TpHistory * frameLanes, 0.0f);
    std::copy(s.Spread.begin(), s.Spread.begin() + static_cast<std::ptrdiff_t>(TpHistory * frameLanes),
              tail.begin());
    std::vector<float> tp = s.TpMax, sp = s.SpMax;
    TruePeakKernel(s.TpCoefficients.data(), nullptr, tail.data(), TpHistory, s.Groups, tp.data(), sp.data());
    const float peak =
        std::max(*std::max_element(tp.begin(), tp.end()), *std::max_element(sp.begin(), sp.end()));
    return static_cast<double>(peak);
}

TLoudnessResult TLoudnessMeter::Result() const
{
    TLoudnessResult r;
    r.Integrated = Integrated();
    r.Range = LoudnessRange();
    r.TruePeakLinear = TruePeak();
    r.SamplePeakLinear = SamplePeak();
    r.TruePeak = LinearToDb(r.TruePeakLinear);
    r.SamplePeak = LinearToDb(r.SamplePeakLinear);
    r.MaxMomentary = MaxMomentary();
    r.MaxShortTerm = MaxShortTerm();
    return r;
}

TNormalisationGain NormalisationGain(double integratedLufs, double truePeakDbtp, double targetLufs,
                                     double ceilingDbtp)
{
    TNormalisationGain g;
    const double infinity = std::numeric_limits<double>::infinity();
    g.TargetGainDb = std::isfinite(integratedLufs) ? targetLufs - integratedLufs : infinity;
    g.CeilingGainDb = std::isfinite(truePeakDbtp) ? ceilingDbtp - truePeakDbtp : infinity;
    if (!std::isfinite(g.TargetGainDb))
        return g;
    g.LimitedByPeak = g.CeilingGainDb < g.TargetGainDb;
    g.Gain = std::pow(10.0, std::min(g.TargetGainDb, g.CeilingGainDb) / 20.0);
    return g;
}

std::string ReplayGainTrackGain(double integratedLufs)
{
    const double gain = std::isfinite(integratedLufs) ? ReplayGainReferenceLufs - integratedLufs : 0.0;
    std::string text = FormatFloatFixed(gain, 2);
    if (text == "-0.00")
        text = "0.00";
    return text + " dB";
}

std::string ReplayGainTrackPeak(double linearPeak)
{
    return FormatFloatFixed(std::isfinite(linearPeak) && linearPeak > 0.0 ? linearPeak : 0.0, 6);
}

int R128TrackGainQ78(double integratedLufs)
{
    if (!std::isfinite(integratedLufs))
        return 0;
    const double steps = std::round((R128ReferenceLufs - integratedLufs) * 256.0);
    return static_cast<int>(std::clamp(steps, -32768.0, 32767.0));
}

std::string R128TrackGain(double integratedLufs)
{
    return std::to_string(R128TrackGainQ78(integratedLufs));
}

} // namespace sonvexa
