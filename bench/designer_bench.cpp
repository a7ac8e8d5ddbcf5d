// Figures we track for the designer's test sound: how long the user waits after pressing a test
// button (signal generation and the test WAV, the player not included).
#include "dsp/HrtfSet.h"
#include "hrtfdesigner/TestWavWriter.h"
#include "hrtfdesigner/TestSignal.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace sonvexa
{
namespace
{

struct TFiles
{
    TFiles()
        : Raw(TempDirectory() + "sonvexa-bench-" + std::to_string(::getpid()) + ".raw"),
          Wav(TempDirectory() + "sonvexa-bench-" + std::to_string(::getpid()) + ".wav")
    {
    }
    ~TFiles()
    {
        std::remove(Raw.c_str());
        std::remove(Wav.c_str());
    }
    std::string Raw, Wav;
};

// A front test with the default BeepLength (16384) at 44100 Hz, white noise, a 100 Hz band, lasting
// the argument's seconds.
void FrontTest(benchmark::State& state)
{
    const TFiles files;
    const THrtfSet set = THrtfSet::CreateFromFile("");
    RArray curve;
    set.FrontCurve(curve, 44100);
    RArray gains(16385);
    BandsToGains({{1000, 100}}, gains, 44100);
    TTestSignalInput input;
    input.Delay = set.DelayFront;
    input.TestLength = static_cast<float>(state.range(0));
    for (auto _ : state)
    {
        GenerateTestSignal(gains, curve, input, files.Raw);
        FloatsToWav(files.Raw, files.Wav, 44100, 0, 0.5f, TestWavTiming());
    }
}
BENCHMARK(FrontTest)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace sonvexa
