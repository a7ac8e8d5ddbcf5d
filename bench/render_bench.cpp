// Speed of the renderers and the float-to-WAV writer, one core. Each benchmark reports frames per
// second and "x_realtime": how many times faster than playback at 48000 Hz.
#include "convert/FirKernels.h"
#include "convert/FloatToWav.h"
#include "convert/Render.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace sonvexa;

constexpr double PlaybackRate = 48000.0;
constexpr int Taps = 65;

std::vector<float> Noise(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(engine);
    return v;
}

void ReportFrames(benchmark::State& state, std::int64_t framesPerIteration)
{
    const auto frames = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["x_realtime"] = benchmark::Counter(frames / PlaybackRate, benchmark::Counter::kIsRate);
}

bool SkipUnsupported(benchmark::State& state, TFirIsa isa)
{
    if (FirIsaSupported(isa))
        return false;
    state.SkipWithError("instruction set not available here");
    return true;
}

// The renderers in memory: 10 s of noise pushed block by block, deinterleaving, history and
// interleaving included.
template <typename Make> void RenderInMemory(benchmark::State& state, int channels, Make make)
{
    const auto isa = static_cast<TFirIsa>(state.range(0));
    if (SkipUnsupported(state, isa))
        return;
    constexpr int blocks = 117; // about 10 s at 48000 Hz
    const std::vector<float> input =
        Noise(static_cast<std::size_t>(blocks) * RenderBlockFrames * channels, 1);
    std::vector<float> output(2 * RenderBlockFrames);
    auto renderer = make(isa);
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            renderer->RenderBlock(input.data() + static_cast<std::size_t>(b) * RenderBlockFrames * channels,
                                  RenderBlockFrames, output.data());
            benchmark::DoNotOptimize(output.data());
        }
        benchmark::ClobberMemory();
    }
    ReportFrames(state, static_cast<std::int64_t>(blocks) * RenderBlockFrames);
    state.SetLabel(FirIsaName(isa));
}

void BM_HeadphoneSurround(benchmark::State& state)
{
    const auto front = Noise(Taps, 2), side = Noise(Taps, 3);
    RenderInMemory(state, 6,
                   [&](TFirIsa isa)
                   { return std::make_unique<THeadphoneSurroundRenderer>(front, side, 8, 29, isa); });
}

void BM_HeadphoneStereo(benchmark::State& state)
{
    const auto front = Noise(Taps, 2);
    RenderInMemory(state, 2,
                   [&](TFirIsa isa) { return std::make_unique<THeadphoneStereoRenderer>(front, 8, isa); });
}

void BM_SpeakerSurround(benchmark::State& state)
{
    const auto impulse = Noise(Taps, 4);
    RenderInMemory(state, 6,
                   [&](TFirIsa isa) { return std::make_unique<TSpeakerSurroundRenderer>(impulse, isa); });
}

void AllIsas(benchmark::internal::Benchmark* b)
{
    for (TFirIsa isa : {TFirIsa::Scalar, TFirIsa::Sse2, TFirIsa::Avx2, TFirIsa::Avx512})
        b->Arg(static_cast<int>(isa));
}

BENCHMARK(BM_HeadphoneSurround)->Apply(AllIsas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadphoneStereo)->Apply(AllIsas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeakerSurround)->Apply(AllIsas)->Unit(benchmark::kMillisecond);

// A scratch folder in the temporary directory, removed with its files at the end.
struct TScratch
{
    std::string Dir;
    TScratch()
    {
        std::string pattern = TempDirectory() + "render_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        Dir = pattern + "/";
    }
    ~TScratch()
    {
        for (const char* name : {"in.raw", "out.wav"})
            unlink((Dir + name).c_str());
        rmdir(Dir.c_str());
    }
};

// File to file from the page cache: 60 s of stereo floats read twice, the WAV written. The flush
// to disk is left out here (it measures the disk, not the writer); Arg 1 includes it.
void BM_FloatToWav(benchmark::State& state)
{
    constexpr std::int64_t frames = 60 * 48000;
    TScratch scratch;
    {
        const auto samples = Noise(static_cast<std::size_t>(frames) * 2, 5);
        TFileStream raw = TFileStream::Create(scratch.Dir + "in.raw");
        raw.Write(samples.data(), samples.size() * sizeof(float));
    }
    TDitherStream random(7);
    for (auto _ : state)
    {
        TFileStream in = TFileStream::OpenRead(scratch.Dir + "in.raw");
        TFileStream out = TFileStream::Create(scratch.Dir + "out.wav");
        const TFloatToWavResult result = WriteFloatToWav(in, 0, out, 48000, random, {});
        benchmark::DoNotOptimize(result.Gain);
        if (state.range(0) != 0)
            out.FlushToDisk();
    }
    ReportFrames(state, frames);
}
// The second pass alone, in memory: draws, dither, scaling and the two error chains.
void BM_DitherToInt16(benchmark::State& state)
{
    constexpr std::size_t frames = 1 << 16;
    const auto samples = Noise(2 * frames, 6);
    std::vector<std::int16_t> out(2 * frames);
    TDitherStream random(7);
    float errLeft = 0.0f, errRight = 0.0f;
    for (auto _ : state)
    {
        DitherToInt16(samples.data(), frames, 32766.0f, random, errLeft, errRight, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    ReportFrames(state, frames);
}
BENCHMARK(BM_DitherToInt16);

BENCHMARK(BM_FloatToWav)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
