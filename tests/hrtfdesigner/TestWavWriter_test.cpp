// The test WAV against the described header and sample numbers, the retrying opens with the pause
// taken from the timing policy, and playback through a stand-in paplay on the search path that
// records the arguments it got.
#include "hrtfdesigner/TestWavWriter.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{

class TScratch
{
public:
    explicit TScratch(const std::string& tag = "wav")
    {
        static int counter = 0;
        Dir = TempDirectory() + "sonvexa-" + tag + "-" + std::to_string(::getpid()) + "-" +
              std::to_string(++counter);
        std::filesystem::create_directories(Dir);
    }
    ~TScratch() { std::filesystem::remove_all(Dir); }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    std::string Dir;
};

void WriteFloats(const std::string& path, const std::vector<float>& values)
{
    TFileStream out = TFileStream::Create(path);
    out.Write(values.data(), values.size() * sizeof(float));
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::vector<std::int16_t> Samples(const std::vector<unsigned char>& wav)
{
    std::vector<std::int16_t> samples((wav.size() - 44) / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

// Counts the pauses instead of sleeping them.
TTimingPolicy CountingTiming(int& pauses)
{
    TTimingPolicy timing = TestWavTiming();
    timing.Sleep = [&pauses](int ms)
    {
        EXPECT_EQ(ms, 10000);
        ++pauses;
    };
    return timing;
}

TEST(FloatsToWav, DefaultTestSignalSizeGivesTheDescribedHeader)
{
    TScratch dir;
    std::vector<float> raw(1446400 / 4);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * 0.01);
    WriteFloats(dir.Path("t.raw"), raw);
    int pauses = 0;
    ASSERT_TRUE(FloatsToWav(dir.Path("t.raw"), dir.Path("t.wav"), 44100, 0, 0.5f, CountingTiming(pauses)));
    const std::vector<unsigned char> wav = ReadBytes(dir.Path("t.wav"));
    ASSERT_EQ(wav.size(), 723244u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(U32(wav, 4), 723236u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(wav, 16), 16u);
    EXPECT_EQ(U16(wav, 20), 1u);
    EXPECT_EQ(U16(wav, 22), 2u);
    EXPECT_EQ(U32(wav, 24), 44100u);
    EXPECT_EQ(U32(wav, 28), 176400u);
    EXPECT_EQ(U16(wav, 32), 4u);
    EXPECT_EQ(U16(wav, 34), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(U32(wav, 40), 723200u);
    EXPECT_EQ(pauses, 0);
    // Level 0.5: the largest sample about 16384, 6 dB below full scale.
    int largest = 0;
    for (std::int16_t s : Samples(wav))
        largest = std::max(largest, std::abs(static_cast<int>(s)));
    EXPECT_NEAR(largest, 16384, 1);
}

struct TSampleCase
{
    const char* Name;
    std::vector<float> Raw; // interleaved left, right
    float Level;
    int Skip;
    std::vector<int> Expected; // each output sample within +-1 (the dither) unless Exact
    bool Exact;
};

class WavSamples : public ::testing::TestWithParam<TSampleCase>
{
};

TEST_P(WavSamples, AreScaledDitheredClampedAndRounded)
{
    const TSampleCase& c = GetParam();
    TScratch dir;
    WriteFloats(dir.Path("t.raw"), c.Raw);
    int pauses = 0;
    ASSERT_TRUE(
        FloatsToWav(dir.Path("t.raw"), dir.Path("t.wav"), 48000, c.Skip, c.Level, CountingTiming(pauses)));
    const std::vector<unsigned char> wav = ReadBytes(dir.Path("t.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(U32(wav, 40), c.Expected.size() * 2);
    EXPECT_EQ(U32(wav, 4), 36 + c.Expected.size() * 2);
    const std::vector<std::int16_t> samples = Samples(wav);
    ASSERT_EQ(samples.size(), c.Expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        if (c.Exact)
            EXPECT_EQ(samples[i], c.Expected[i]) << i;
        else
            EXPECT_NEAR(samples[i], c.Expected[i], 1) << i;
        EXPECT_NE(samples[i], -32768);
    }
}

std::vector<float> Zeros(std::size_t n)
{
    return std::vector<float>(n, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Designer, WavSamples,
    ::testing::Values(
        // Peak 1.0, scale 16383.5: the dither alone (+-1/3) always rounds to 0.
        TSampleCase{"ZerosGiveDitherOnlyZeros", Zeros(4096), 0.5f, 0, std::vector<int>(4096, 0), true},
        // The largest magnitude is negative: scaled by it.
        TSampleCase{
            "NegativePeakScales", {-2.0f, 1.0f, 0.5f, -1.0f}, 0.5f, 0, {-16384, 8192, 4096, -8192}, false},
        // Level 2 doubles past full scale: clamped to +-32767, never -32768.
        TSampleCase{"ClampedAtFullScale",
                    {1.0f, -1.0f, 0.25f, -0.9f},
                    2.0f,
                    0,
                    {32767, -32767, 16384, -32767},
                    false},
        // Bytes to skip come off the start; a trailing incomplete frame is not written.
        TSampleCase{
            "SkipAndIncompleteFrame", {9.0f, 9.0f, 1.0f, -1.0f, 0.5f}, 0.5f, 8, {16384, -16384}, false},
        TSampleCase{"EmptyRawGivesHeaderOnly", {}, 0.5f, 0, {}, true}),
    [](const ::testing::TestParamInfo<TSampleCase>& p) { return std::string(p.param.Name); });

// The dither decides how a value between two steps rounds. With a scale of exactly 1 (peak 32767,
// level 1), a value k + f with a uniform dither of +-1/3 rounds up with probability
// (f - 1/6) * 1.5 within [0, 1]: never below f = 1/6, always above 5/6, half the time at f = 0.5.
// Without dither, or with another amplitude or rounding, some row gets the wrong share.
TEST(FloatsToWav, DitherRoundsValuesBetweenStepsBothWaysInTheRightShare)
{
    struct TRoundCase
    {
        float Value;
        int Down; // the step below (towards minus infinity)
        double UpShare;
        double Tolerance; // 0: every sample is exactly Down or exactly Down + 1
    };
    const TRoundCase cases[] = {
        {100.1f, 100, 0.0, 0.0},    {100.9f, 100, 1.0, 0.0},    {-100.1f, -101, 1.0, 0.0},
        {-100.9f, -101, 0.0, 0.0},  {100.5f, 100, 0.5, 0.06},   {101.5f, 101, 0.5, 0.06},
        {-100.5f, -101, 0.5, 0.06}, {-101.5f, -102, 0.5, 0.06}, {100.3f, 100, 0.2, 0.06},
        {100.7f, 100, 0.8, 0.06},   {-100.3f, -101, 0.8, 0.06}, {0.4f, 0, 0.35, 0.06},
    };
    constexpr std::size_t PerCase = 4000; // samples of each value
    std::vector<float> raw = {32767.0f, -32767.0f};
    for (const TRoundCase& c : cases)
        raw.insert(raw.end(), PerCase, c.Value);
    TScratch dir;
    WriteFloats(dir.Path("t.raw"), raw);
    int pauses = 0;
    ASSERT_TRUE(FloatsToWav(dir.Path("t.raw"), dir.Path("t.wav"), 44100, 0, 1.0f, CountingTiming(pauses)));
    const std::vector<std::int16_t> samples = Samples(ReadBytes(dir.Path("t.wav")));
    ASSERT_EQ(samples.size(), raw.size());
    EXPECT_EQ(samples[0], 32767);
    EXPECT_EQ(samples[1], -32767);
    for (std::size_t k = 0; k < std::size(cases); ++k)
    {
        const TRoundCase& c = cases[k];
        SCOPED_TRACE(std::to_string(c.Value));
        std::size_t up = 0, other = 0;
        for (std::size_t i = 0; i < PerCase; ++i)
        {
            const int s = samples[2 + k * PerCase + i];
            up += s == c.Down + 1;
            other += s != c.Down && s != c.Down + 1;
        }
        EXPECT_EQ(other, 0u);
        EXPECT_NEAR(static_cast<double>(up) / PerCase, c.UpShare, c.Tolerance);
    }
}

TEST(FloatsToWav, MissingRawFileWritesNothingAfterTwelveAttempts)
{
    TScratch dir;
    int pauses = 0;
    EXPECT_FALSE(
        FloatsToWav(dir.Path("missing.raw"), dir.Path("t.wav"), 44100, 0, 0.5f, CountingTiming(pauses)));
    EXPECT_FALSE(FileExists(dir.Path("t.wav")));
    // Twelve attempts, a pause after each failed one but the last.
    EXPECT_EQ(pauses, 11);
}

TEST(OpenForReading, SucceedsOnceTheFileAppears)
{
    TScratch dir;
    int pauses = 0;
    TTimingPolicy timing = TestWavTiming();
    const std::string path = dir.Path("late.raw");
    timing.Sleep = [&](int)
    {
        if (++pauses == 3)
            WriteFloats(path, {1.0f});
    };
    EXPECT_TRUE(OpenForReading(path, timing).has_value());
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(TestWavTiming().RetryCount, 12);
    EXPECT_EQ(TestWavTiming().RetryPauseMs, 10000);
}

TEST(CreateForWriting, GivesNoneWhenTheDirectoryIsMissing)
{
    TScratch dir;
    int pauses = 0;
    EXPECT_FALSE(CreateForWriting(dir.Path("no/such/t.wav"), CountingTiming(pauses)).has_value());
    EXPECT_EQ(pauses, 11);
}

// ---- playback ------------------------------------------------------------------------------------

// Sets PATH for one test.
class TPathGuard
{
public:
    explicit TPathGuard(const std::string& path) : Old(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~TPathGuard() { ::setenv("PATH", Old.c_str(), 1); }

private:
    std::string Old;
};

// A stand-in player: writes each argument on a line of "<its own path>.args", then a last line
// "end", using shell built-ins only (the search path may be anything).
void WriteStandInPlayer(const std::string& path)
{
    std::ofstream script(path);
    script << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } > \"$0.args\"\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::string> WaitForArguments(const std::string& file)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
    {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (!lines.empty() && lines.back() == "end")
        {
            lines.pop_back();
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {"(the player did not run)"};
}

// Children of this process that have ended but were not reaped.
int ZombieChildren()
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* entry = readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state == 'Z')
            ++zombies;
    }
    closedir(proc);
    return zombies;
}

class PlayWavPath : public ::testing::TestWithParam<const char*> // a WAV name
{
};

TEST_P(PlayWavPath, StartsThePlayerWithExactlyTheWavPathAndLeavesNoZombie)
{
    TScratch dir("play dir");
    const std::string bin = dir.Path("bin");
    std::filesystem::create_directories(bin);
    WriteStandInPlayer(bin + "/paplay");
    TPathGuard path(dir.Path("empty") + ":" + bin + ":/usr/bin:/bin");
    EXPECT_EQ(FindPaplay(), bin + "/paplay");
    const std::string wav = dir.Path(GetParam());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(PlayWav(wav), "");
    // Never waited for: the call returns long before a player could finish playing.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(WaitForArguments(bin + "/paplay.args"), std::vector<std::string>{wav});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ZombieChildren(), 0);
}

INSTANTIATE_TEST_SUITE_P(Designer, PlayWavPath,
                         ::testing::Values("test.wav", "with blank.wav", "quote's \"and\" $dollar;.wav"),
                         [](const ::testing::TestParamInfo<const char*>& p)
                         {
                             std::string name;
                             for (const char* c = p.param; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(PlayWav, WithoutPaplayOnThePathSaysSoAndNamesThePackage)
{
    TScratch dir;
    // A file named paplay that is not executable does not count, nor does a directory named so.
    std::ofstream(dir.Path("paplay")) << "#!/bin/sh\n";
    std::filesystem::create_directories(dir.Path("sub/paplay"));
    TPathGuard path(dir.Dir + "::/nonexistent:" + dir.Path("sub"));
    EXPECT_EQ(FindPaplay(), "");
    const std::string message = PlayWav(dir.Path("t.wav"));
    EXPECT_NE(message.find("paplay"), std::string::npos) << message;
    EXPECT_NE(message.find("pulseaudio-utils"), std::string::npos) << message;
}

TEST(PlayWav, APlayerThatCannotStartGivesTheErrorMessage)
{
    TScratch dir;
    // Executable, but its interpreter does not exist: exec fails.
    {
        std::ofstream script(dir.Path("paplay"));
        script << "#!/nonexistent/interpreter\n";
    }
    std::filesystem::permissions(dir.Path("paplay"), std::filesystem::perms::owner_all);
    TPathGuard path(dir.Dir);
    const std::string message = PlayWav(dir.Path("t.wav"));
    EXPECT_EQ(message.rfind("EProcessError error raised, with message : ", 0), 0u) << message;
    EXPECT_EQ(ZombieChildren(), 0);
}

} // namespace
} // namespace sonvexa
