// Speed of the loudness meter on rendered stereo, one core: frames per second and "x_realtime"
// (how many times faster than playback at 48000 Hz). The meter runs beside the pass that finds the
// peak, so its cost is what the 10-minute road gains.
#include "dsp/Loudness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace sonvexa;

constexpr int Rate = 48000;
constexpr int BlockFrames = 4096; // what the renderers hand on

std::vector<float> Noise(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(engine);
    return v;
}

// Film-like stereo: speech-like bursts over a quiet bed, a loud stretch with a peak early on. Most
// of it lies more than 6 dB under the peak, where the true-peak interpolation is not needed.
std::vector<float> FilmLike(std::size_t frames)
{
    std::vector<float> v = Noise(frames * 2, 3);
    for (std::size_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n) / Rate;
        const double speech = std::fmod(t, 2.0) < 1.4 ? 0.25 : 0.03;
        const double scene = t > 0.5 && t < 1.0 ? 1.8 : 1.0;
        for (int c = 0; c < 2; ++c)
            v[2 * n + static_cast<std::size_t>(c)] *= static_cast<float>(speech * scene);
    }
    return v;
}

// 10 s fed block by block into one meter that keeps running, as over a long file. Argument 0:
// full-band noise (every stretch near the peak: the interpolator runs everywhere, the worst case);
// 1: film-like.
void MeterStereo48k(benchmark::State& state)
{
    constexpr int blocks = 117; // about 10 s
    const std::size_t frames = static_cast<std::size_t>(blocks) * BlockFrames;
    const std::vector<float> input = state.range(0) == 0 ? Noise(frames * 2, 1) : FilmLike(frames);
    state.SetLabel(state.range(0) == 0 ? "noise" : "film-like");
    TLoudnessMeter meter(Rate, 2);
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            meter.Add(input.data() + static_cast<std::size_t>(b) * BlockFrames * 2, BlockFrames);
        benchmark::DoNotOptimize(meter.Frames());
    }
    const double measured = static_cast<double>(frames) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(measured));
    state.counters["x_realtime"] = benchmark::Counter(measured / Rate, benchmark::Counter::kIsRate);
}
BENCHMARK(MeterStereo48k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The readings at the end of a 10-minute film: gating over 6000 blocks and the range's sort.
void ResultAfterTenMinutes(benchmark::State& state)
{
    const std::vector<float> input = Noise(static_cast<std::size_t>(Rate) * 2, 2);
    TLoudnessMeter meter(Rate, 2);
    for (int s = 0; s < 600; ++s)
        meter.Add(input.data(), Rate);
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.Result());
}
BENCHMARK(ResultAfterTenMinutes)->Unit(benchmark::kMillisecond);

} // namespace
