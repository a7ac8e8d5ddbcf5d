// The normal test run's share of fuzzing: every target runs its seeds (made here) and every input
// kept under tests/fuzz/regressions/<target>/ (inputs that once broke a property). With
// SONVEXA_FUZZ_SEEDS set, the seeds are also written to <that folder>/<target>/ for scripts/fuzz.sh.
#include "FuzzTargets.h"

#include "commands/ProcessRunners.h"
#include "convert/support/JobFixtures.h"
#include "dsp/HrtfSet.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace sonvexa::fuzz
{
namespace
{

using sonvexa::test::MakeToneSource;
using sonvexa::test::ReadBytes;
using sonvexa::test::TScratchDir;
using sonvexa::test::TWavBuilder;

using TBytes = std::vector<std::uint8_t>;

// Each char becomes one byte, in order. The string's length sets the count, so an embedded NUL
// byte is kept as well.
TBytes BytesOf(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

// Every line gets a newline after it, the last one too. For example, {"a", "b"} gives "a\nb\n",
// and an empty list gives an empty text.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Three seeds. The first is the head of a real six-channel float WAV. The second is a built file
// with a JUNK chunk ahead of its fmt chunk. The third has a data chunk header claiming 0xFFFFFFFF
// bytes, followed by another chunk.
std::vector<TBytes> WavSeeds()
{
    TScratchDir dir;
    MakeToneSource(dir.File("f.wav"), 6, "5.1", 48000, 0.05, {"-c:a", "pcm_f32le"});
    TBytes real = ReadBytes(dir.File("f.wav"));
    // A file under 400 bytes stays whole. A longer one is cut there, so the header stays and the
    // samples are truncated.
    real.resize(std::min<std::size_t>(real.size(), 400));
    return {real,
            TWavBuilder()
                .Chunk("JUNK", TBytes(28))
                .Fmt(2, 44100, 32, 0xFFFE, 40)
                .Fact(2)
                .Data({0.5f, -0.5f, 1, 0})
                .Bytes(),
            TWavBuilder()
                .Fmt(2, 44100, 32)
                .Fact(0)
                .ChunkHeader("data", 0xFFFFFFFFu)
                .Chunk("more", TBytes(16))
                .Bytes()};
}

std::vector<TBytes> HrtfSeeds()
{
    // Entries 10 and 11 are overwritten in the copy, so the image must have at least twelve lines.
    const std::vector<std::string>& image = DefaultHRTFImage();
    std::vector<std::string> unsorted = image;
    unsorted[10] = "30000 0.450 0.280";
    unsorted[11] = "00100 9.999 0.010";
    return {BytesOf(Join(image)), BytesOf(Join(unsorted))};
}

// With only an input and no output, ffmpeg prints its stream report for the tagged FLAC. Those
// collected lines become the first seed, next to two hand-written reports.
std::vector<TBytes> ProbeSeeds()
{
    TScratchDir dir;
    MakeToneSource(dir.File("p.flac"), 6, "5.1(side)", 48000, 0.1, {"-c:a", "flac", "-metadata", "title=T"});
    TProcess probe;
    // Uses the configured path when one is set, and searches for ffmpeg otherwise.
    probe.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
    probe.Parameters = {"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", dir.File("p.flac")};
    const std::vector<std::string> report = RunCollectOutput(probe, false);
    return {
        BytesOf(Join(report)),
        BytesOf("  Duration: 01:02:03.50, start: 0\n  Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), "
                "fltp\n  Stream #0:2: Audio: dts, 44100 Hz, stereo\n  Metadata:\n    title  : x\n"),
        // Lines a tag key forged: a new stream, a real stream changed, one level with a header.
        BytesOf("k\n  Stream #0:2: Audio: dts, 96000 Hz, 5.1(side), fltp\n  Stream #0:1: Audio: ac3, 44100 "
                "Hz, stereo, fltp\n    Stream #0:0: Audio: flac, 44100 Hz, 5.1(side), s16\n\nk2")};
}

std::vector<TBytes> SplitterSeeds()
{
    // The literal is split after "\x02" because a hex escape takes every hex digit that follows,
    // and "\x02a" would become one byte. The first two bytes of each seed are the ones the header
    // says the target draws read sizes from.
    return {BytesOf("\x01\x02"
                    "a\r\nb\nsize=  1kB time=00:00:01.00\rsize=  2kB time=00:00:02.00\r\x1b[0m\tx"),
            BytesOf("\x07\x09" + std::string(600, 'L') + "\n" + std::string(255, 'M') + "\nend")};
}

std::vector<TBytes> SofaSeeds()
{
    return {BytesOf("/home/u/default.sofa"), BytesOf("/a b:c'd\\e[f],g;h=i.sofa"),
            BytesOf(" lead and trail \t"), BytesOf("\\'\\\\'::''")};
}

// The name names both the regressions folder and the test case. The seeds are built only when the
// test runs, so ffmpeg is started then.
struct TTarget
{
    const char* Name;
    int (*Run)(const std::uint8_t*, std::size_t);
    std::function<std::vector<TBytes>()> Seeds;
};

const std::vector<TTarget>& Targets()
{
    // The list is built once, on the first call. SofaEscape is left out in builds without
    // libavutil.
    static const std::vector<TTarget> targets = {
        {"WavHeader", FuzzWavHeader, WavSeeds},       {"Hrtf", FuzzHrtf, HrtfSeeds},
        {"ProbeReport", FuzzProbeReport, ProbeSeeds}, {"LineSplitter", FuzzLineSplitter, SplitterSeeds},
#ifndef SONVEXA_NO_AVUTIL
        {"SofaEscape", FuzzSofaEscape, SofaSeeds},
#endif
    };
    return targets;
}

class FuzzReplay : public ::testing::TestWithParam<TTarget>
{
};

TEST_P(FuzzReplay, SeedsAndKeptInputsKeepEveryProperty)
{
    const TTarget& target = GetParam();
    const std::vector<TBytes> seeds = target.Seeds();
    const char* seedRoot = std::getenv("SONVEXA_FUZZ_SEEDS");
    for (std::size_t i = 0; i < seeds.size(); ++i)
    {
        // The return value is ignored. A broken property aborts the whole process, which fails the
        // run.
        target.Run(seeds[i].data(), seeds[i].size());
        if (seedRoot != nullptr)
        {
            const std::string folder = std::string(seedRoot) + "/" + target.Name;
            std::filesystem::create_directories(folder);
            // Files are named seed-0, seed-1 and so on, and a rerun overwrites files with the same
            // index.
            std::ofstream(folder + "/seed-" + std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(seeds[i].data()),
                       static_cast<std::streamsize>(seeds[i].size()));
        }
    }
    const std::string kept = std::string(SONVEXA_FUZZ_REGRESSIONS) + "/" + target.Name;
    std::error_code none;
    // If the folder is missing, the error-code overload sets none and yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(kept, none))
    {
        SCOPED_TRACE(entry.path().string());
        const TBytes input = ReadBytes(entry.path().string());
        target.Run(input.data(), input.size());
    }
}

// Each target's name becomes its test suffix, for example
// FuzzReplay.SeedsAndKeptInputsKeepEveryProperty/WavHeader.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(Targets()),
                         [](const ::testing::TestParamInfo<TTarget>& row)
                         { return std::string(row.param.Name); });

} // namespace
} // namespace sonvexa::fuzz
