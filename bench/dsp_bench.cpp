// Figures we track for the FFT and the filter construction.
#include "dsp/Fft.h"
#include "dsp/HrtfSet.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace sonvexa
{
namespace
{

// One forward and one inverse transform of N real samples.
void ForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TFft fft(n);
    RArray x(static_cast<std::size_t>(n)), back(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
        x[static_cast<std::size_t>(t)] = static_cast<float>(std::sin(0.01 * t));
    CArray X(static_cast<std::size_t>(n / 2 + 1));
    for (auto _ : state)
    {
        fft.ForwardReal(x, X);
        fft.InverseReal(X, back);
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ForwardInverse)->Arg(128)->Arg(32768)->Unit(benchmark::kMicrosecond);

// What a renderer does once per conversion: front and side curve, then both impulse responses.
void FrontAndSideImpulses(benchmark::State& state)
{
    const THrtfSet set = THrtfSet::CreateFromFile("");
    const int sampleRate = static_cast<int>(state.range(0));
    RArray curve, front, side;
    for (auto _ : state)
    {
        set.FrontCurve(curve, sampleRate);
        CurveToImpulse(curve, front);
        set.SideCurve(curve, sampleRate);
        CurveToImpulse(curve, side);
        benchmark::DoNotOptimize(front.data());
        benchmark::DoNotOptimize(side.data());
    }
}
BENCHMARK(FrontAndSideImpulses)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace sonvexa
