// Speed of the renderers and the float-to-WAV writer, one core. Each benchmark reports frames per
// second and "x_realtime": how many times faster than playback at 48000 Hz.
#include "convert/ConversionJob.h"
#include "convert/FirKernels.h"
#include "convert/FloatToWav.h"
#include "convert/Render.h"
#include "convert/Spool.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"

#include <benchmark/benchmark.h>

#include <chrono>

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
        for (const char* name : {"in.raw", "out.wav", "source.ac3", "decoded.wav", "render.raw"})
            unlink((Dir + name).c_str());
        rmdir(Dir.c_str());
    }
};

// The second pass from the spool: 60 s of stereo floats in memory, the WAV written to a file from
// the page cache. The flush to disk is left out here (it measures the disk, not the writer); Arg 1
// includes it.
void BM_FloatToWav(benchmark::State& state)
{
    constexpr std::int64_t frames = 60 * 48000;
    TScratch scratch;
    const auto samples = Noise(static_cast<std::size_t>(frames) * 2, 5);
    TDitherStream random(7);
    for (auto _ : state)
    {
        state.PauseTiming();
        TFloatSpool spool(scratch.Dir);
        spool.Append(samples.data(), samples.size());
        state.ResumeTiming();
        TFileStream out = TFileStream::Create(scratch.Dir + "out.wav");
        const TWavPassResult result = WriteWavPass(spool, 0.5f, 48000, random,
                                                   [&out](const void* data, std::size_t count)
                                                   {
                                                       out.Write(data, count);
                                                       return true;
                                                   },
                                                   {});
        benchmark::DoNotOptimize(result.Written);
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
// Its two steps apart: the part beside the chains (which the second pass runs on its reading
// thread) and the chains themselves.
void BM_DitherPrepare(benchmark::State& state)
{
    constexpr std::size_t frames = 1 << 16;
    const auto samples = Noise(2 * frames, 6);
    TPreparedFrames prepared;
    for (auto _ : state)
    {
        prepared.Prepare(samples.data(), frames, 32766.0f, 7, 0);
        benchmark::DoNotOptimize(prepared.Partial.data());
    }
    ReportFrames(state, frames);
}
BENCHMARK(BM_DitherPrepare);
void BM_DitherChains(benchmark::State& state)
{
    constexpr std::size_t frames = 1 << 16;
    const auto samples = Noise(2 * frames, 6);
    std::vector<std::int16_t> out(2 * frames);
    TPreparedFrames prepared;
    prepared.Prepare(samples.data(), frames, 32766.0f, 7, 0);
    float errLeft = 0.0f, errRight = 0.0f;
    for (auto _ : state)
    {
        prepared.Dither(errLeft, errRight, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    ReportFrames(state, frames);
}
BENCHMARK(BM_DitherChains);

BENCHMARK(BM_FloatToWav)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs ffmpeg beside this program with `args` to its end, its output drained; false when it failed.
bool RunFFmpeg(const std::vector<std::string>& args)
{
    TProcess ffmpeg;
    ffmpeg.Executable = FindFFmpeg();
    ffmpeg.Parameters = args;
    ffmpeg.Execute();
    char buffer[4096];
    while (!ffmpeg.OutputClosed())
        ffmpeg.Read(buffer, sizeof buffer, 1000);
    return ffmpeg.WaitOnExit() == 0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The engine's own stages on two minutes of 5.1 at 48000 Hz (headphone rendering of the decoded
// float WAV into the spool, then the WAV writer with its flush to disk) against ffmpeg only decoding the same
// source ("ffmpeg -i SRC -f null -"), both in every iteration. "ratio" is engine / ffmpeg.
void BM_EngineStagesAgainstFFmpegDecode(benchmark::State& state)
{
    TScratch scratch;
    const std::string source = scratch.Dir + "source.ac3", decoded = scratch.Dir + "decoded.wav";
    const std::string wav = scratch.Dir + "out.wav";
    try
    {
        if (!RunFFmpeg({"-y", "-f", "lavfi", "-i", "anoisesrc=r=48000:a=0.3:d=120", "-af",
                        "pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.2*c0|c4=0.7*c0|c5=0.6*c0", "-c:a", "ac3",
                        source}) ||
            !RunFFmpeg({"-y", "-i", source, "-acodec", "pcm_f32le", decoded}))
        {
            state.SkipWithError("ffmpeg could not make the source");
            return;
        }
    }
    catch (const std::exception& e)
    {
        state.SkipWithError(e.what());
        return;
    }
    TWavHeaderInfo info;
    {
        TFileStream header = TFileStream::OpenRead(decoded);
        if (!ParseFloatWavHeader(header, info) || info.Channels != 6)
        {
            state.SkipWithError("the decoded file is not a 5.1 float WAV");
            return;
        }
    }
    const auto front = Noise(Taps, 2), side = Noise(Taps, 3);
    double ffmpegTotal = 0.0, engineTotal = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        RunFFmpeg({"-analyzeduration", "400M", "-probesize", "400M", "-i", source, "-f", "null", "-"});
        const double ffmpegSeconds = Seconds(start);

        start = std::chrono::steady_clock::now();
        {
            // The stage-by-stage source from its decoded file: rendered into the spool, then the WAV.
            TFileStream in = TFileStream::OpenRead(decoded);
            in.Seek(info.DataOffset);
            THeadphoneSurroundRenderer renderer(front, side, 8, 29);
            TFloatSpool spool(scratch.Dir);
            TPeakScan peak;
            TFrameSource frames;
            frames.Channels = 6;
            frames.Read = [&in](float* out, std::size_t bytes) { return in.Read(out, bytes); };
            std::int64_t framesIn = 0;
            RenderFrames(
                frames, &renderer,
                [&spool, &peak](const float* x, std::size_t n)
                {
                    spool.Append(x, n);
                    peak.Add(x, n);
                },
                {}, framesIn);
            TFileStream out = TFileStream::Create(wav);
            TDitherStream random;
            WriteWavPass(spool, GainForPeak(peak.Peak()), info.Rate, random,
                         [&out](const void* data, std::size_t count)
                         {
                             out.Write(data, count);
                             return true;
                         },
                         {});
            out.FlushToDisk();
        }
        const double engineSeconds = Seconds(start);
        state.SetIterationTime(engineSeconds);
        ffmpegTotal += ffmpegSeconds;
        engineTotal += engineSeconds;
    }
    state.counters["ffmpeg_s"] = ffmpegTotal / static_cast<double>(state.iterations());
    state.counters["engine_s"] = engineTotal / static_cast<double>(state.iterations());
    state.counters["ratio"] = engineTotal / ffmpegTotal;
    ReportFrames(state, info.FrameCount);
}
BENCHMARK(BM_EngineStagesAgainstFFmpegDecode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
