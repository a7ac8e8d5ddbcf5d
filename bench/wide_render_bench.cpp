// Speed of the renderers for sources of seven and eight channels, one core: frames per second and
// "x_realtime" (how many times faster than playback at 48000 Hz), for headphones and speakers.
#include "convert/WideRender.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace sonvexa;

// Renders the same random input on every timed iteration, so each iteration does identical work
// and the counters compare across layouts.
void Render(benchmark::State& state, TBlockRenderer& renderer)
{
    constexpr int blocks = 117; // about 10 s at 48000 Hz
    const int channels = renderer.Channels();
    // A fixed seed gives every run and every renderer the same input samples.
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // All blocks of input are kept in one buffer, each holding the renderer's channel count per
    // frame, so no allocation happens inside the timed loop.
    std::vector<float> input(static_cast<std::size_t>(blocks) * RenderBlockFrames * channels);
    for (float& x : input)
        x = dist(engine);
    // The output holds two channels per frame and is reused by every block, since only the render
    // time is measured.
    std::vector<float> output(2 * RenderBlockFrames);
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            renderer.RenderBlock(input.data() + static_cast<std::size_t>(b) * RenderBlockFrames * channels,
                                 RenderBlockFrames, output.data());
            // Keeps the compiler from removing renders whose output is never read.
            benchmark::DoNotOptimize(output.data());
        }
        benchmark::ClobberMemory();
    }
    const double frames =
        static_cast<double>(blocks) * RenderBlockFrames * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // kIsRate divides by elapsed seconds, so seconds of audio per second of work is the multiple
    // of realtime: for example, 10 s of audio rendered in 0.1 s reads as 100.
    state.counters["x_realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

void BM_WideHeadphone(benchmark::State& state, const char* layout)
{
    const THrtfSet set = THrtfSet::CreateFromFile("");
    const auto renderer = MakeWideHeadphoneRenderer(
        *FindWideLayout(layout), WideHeadphoneFilters(set, 48000, set.DelayFront, set.DelayBack));
    Render(state, *renderer);
}

void BM_WideSpeaker(benchmark::State& state, const char* layout)
{
    RArray curve, impulse;
    // The speaker renderer takes an impulse built from the set's speaker curve at 48000 Hz rather
    // than HRTF filters.
    THrtfSet::CreateFromFile("").SpeakerCurve(curve, 48000);
    CurveToImpulse(curve, impulse);
    const auto renderer = MakeWideSpeakerRenderer(*FindWideLayout(layout), impulse);
    Render(state, *renderer);
}

} // namespace

// BENCHMARK_CAPTURE passes the layout text as the extra argument; FindWideLayout's result is
// dereferenced without a check, so each name must be one it knows.
BENCHMARK_CAPTURE(BM_WideHeadphone, seven_one, "7.1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideHeadphone, six_one, "6.1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideSpeaker, seven_one, "7.1")->Unit(benchmark::kMillisecond);
