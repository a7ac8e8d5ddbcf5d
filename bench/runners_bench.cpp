// Figures for the command runners: how fast the line splitter takes progress output apart, and how
// many bytes per second the collect and job runners take from a child that prints as fast as it can
// (the child helper of the tests, beside this program).
#include "commands/ProcessRunners.h"
#include "platform/Paths.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace sonvexa
{
namespace
{

// ffmpeg-like progress: lines rewritten with lone CRs, many of them identical.
std::string ProgressOutput(std::size_t lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "size=   " + std::to_string(i / 3) + "kB time=00:00:01.00 bitrate= 1411.2kbits/s speed=80x\r";
    return text;
}

void BM_SplitOutputLine(benchmark::State& state)
{
    const std::string output = ProgressOutput(10000);
    std::size_t posted = 0;
    const auto post = [&posted](const std::string&) { ++posted; };
    for (auto _ : state)
    {
        TOutputBuffer buffer;
        buffer.Bytes.assign(JobOutputCapacity, '\0');
        std::size_t at = 0;
        while (at < output.size())
        {
            const std::size_t take = std::min(buffer.Bytes.size() - buffer.Count, output.size() - at);
            std::memcpy(buffer.Bytes.data() + buffer.Count, output.data() + at, take);
            buffer.Count += take;
            at += take;
            while (SplitOutputLine(buffer, post))
            {
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
    benchmark::DoNotOptimize(posted);
}
BENCHMARK(BM_SplitOutputLine);

class TNullLog : public TLogTarget
{
public:
    bool Post(int, const std::string&) override { return true; }
    bool BreakPressed() const override { return false; }
    bool Exists() const override { return true; }
};

class TDirectJob : public TJobCommandContext
{
public:
    void Synchronize(const std::function<void()>& call) override { call(); }
    void SleepMs(int) override {}
};

constexpr const char* FloodLines = "200000"; // "line N\n": about 2.3 MB

void BM_RunCollectOutputFlood(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        TProcess process;
        process.Executable = ProgramDirectory() + "child_helper";
        process.Parameters = {"flood", FloodLines};
        for (const std::string& line : RunCollectOutput(process, false))
            bytes += line.size() + 1;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RunCollectOutputFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunJobCommandFlood(benchmark::State& state)
{
    auto log = std::make_shared<TNullLog>();
    for (auto _ : state)
    {
        TDirectJob job;
        TProcess process;
        process.Executable = ProgramDirectory() + "child_helper";
        process.Parameters = {"flood", FloodLines};
        RunJobCommand(job, process, "flood", log);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2288895);
}
BENCHMARK(BM_RunJobCommandFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace sonvexa
