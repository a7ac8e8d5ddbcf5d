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

// 10 s of stereo noise fed block by block into one meter that keeps running, as over a long file.
void MeterStereo48k(benchmark::State& state)
{
    constexpr int blocks = 117; // about 10 s
    const std::vector<float> input = Noise(static_cast<std::size_t>(blocks) * BlockFrames * 2, 1);
    TLoudnessMeter meter(Rate, 2);
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            meter.Add(input.data() + static_cast<std::size_t>(b) * BlockFrames * 2, BlockFrames);
        benchmark::DoNotOptimize(meter.Frames());
    }
    const double frames = static_cast<double>(blocks) * BlockFrames * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["x_realtime"] = benchmark::Counter(frames / Rate, benchmark::Counter::kIsRate);
}
BENCHMARK(MeterStereo48k)->Unit(benchmark::kMillisecond);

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
