// The test signal against the numbers it is defined by: bin selection, sizes, the beep's shape,
// the layout of the raw file and the far-ear filter.
#include "dsp/HrtfSet.h"
#include "hrtfdesigner/TestSignal.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Returns gains for beepSize + 1 bins. They are prefilled with 0.5, a value BandsToGains never
// leaves, so SelectedBins' check that each bin is 0 or 1 shows every bin was written. It also
// expects BandsToGains to report success.
RArray Gains(int beepSize, const std::vector<band>& bands, int rate)
{
    RArray gains(static_cast<std::size_t>(beepSize) + 1, 0.5f);
    EXPECT_TRUE(BandsToGains(bands, gains, rate));
    return gains;
}

// Lists the indexes of the bins set to 1, in rising order. Any value other than 0 or 1 fails the
// test.
std::vector<int> SelectedBins(const RArray& gains)
{
    std::vector<int> bins;
    for (std::size_t k = 0; k < gains.size(); ++k)
    {
        EXPECT_TRUE(gains[k] == 0.0f || gains[k] == 1.0f);
        if (gains[k] == 1.0f)
            bins.push_back(static_cast<int>(k));
    }
    return bins;
}

// Builds a set with CreateFromFile("") and takes its side curve when side is true, otherwise its
// front curve, at the given rate.
RArray DefaultCurve(bool side, int rate = 44100)
{
    const THrtfSet set = THrtfSet::CreateFromFile("");
    RArray curve;
    if (side)
        set.SideCurve(curve, rate);
    else
        set.FrontCurve(curve, rate);
    return curve;
}

// Reads the whole file as 4-byte floats. A trailing partial float is dropped by the division.
std::vector<float> ReadFloats(const std::string& path)
{
    TFileStream in = TFileStream::OpenRead(path);
    std::vector<float> data(static_cast<std::size_t>(in.Size()) / 4);
    in.Read(data.data(), data.size() * 4);
    return data;
}

// A scratch directory that is made on construction and removed with its contents on destruction.
// The process id in its name keeps concurrent test processes apart.
class TScratch
{
public:
    TScratch()
    {
        Dir = TempDirectory() + "sonvexa-testsignal-" + std::to_string(::getpid());
        std::filesystem::create_directories(Dir);
    }
    ~TScratch() { std::filesystem::remove_all(Dir); }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    std::string Dir;
};

// ---- bins ----------------------------------------------------------------------------------------

struct TBinCase
{
    const char* Name;
    int BeepSize;
    int Rate;
    std::vector<band> Bands;
    int First; // selected bins: First .. Last, none when First > Last
    int Last;
};

class BandBins : public ::testing::TestWithParam<TBinCase>
{
};

// The expected list runs First..Last inclusive and is empty when First > Last.
TEST_P(BandBins, SelectsTheDescribedBins)
{
    const TBinCase& c = GetParam();
    const std::vector<int> bins = SelectedBins(Gains(c.BeepSize, c.Bands, c.Rate));
    std::vector<int> expected;
    for (int k = c.First; k <= c.Last; ++k)
        expected.push_back(k);
    EXPECT_EQ(bins, expected);
}

// With beep size 16384 the bins are 44100 / 32768 = 1.3458 Hz apart, so 1000 Hz is bin 743. Width
// 100 gives 74.3, which becomes 74 bins. That count is even, so there are 36 below the centre and
// 37 above: 707..780. In the last case the 1020 Hz bin, 758, already lies inside 707..780, so the
// union is unchanged.
INSTANTIATE_TEST_SUITE_P(
    Designer, BandBins,
    ::testing::Values(TBinCase{"Default1000HzWidth1", 16384, 44100, {{1000, 1}}, 743, 743},
                      TBinCase{"Width100Selects74Bins", 16384, 44100, {{1000, 100}}, 707, 780},
                      // 3 Hz / 1.3458 Hz per bin = 2.23 -> 2 bins, even: centre and the one above.
                      TBinCase{"EvenCountIncludesTheBinAbove", 16384, 44100, {{1000, 3}}, 743, 744},
                      // 4 Hz -> 2.97 -> 3 bins, odd: centred.
                      TBinCase{"OddCountIsCentred", 16384, 44100, {{1000, 4}}, 742, 744},
                      // Near the top the bins beyond the last one are skipped.
                      TBinCase{"BinsBeyondTheEndSkipped", 8, 44100, {{21999, 22000}}, 5, 8},
                      TBinCase{"OverlappingBandsOverlap", 16384, 44100, {{1000, 100}, {1020, 1}}, 707, 780}),
    [](const ::testing::TestParamInfo<TBinCase>& p) { return std::string(p.param.Name); });

// The gains start at 1 to show that an empty band list still zeroes every bin.
TEST(BandsToGains, NoBandsGivesFalseAndZeroGains)
{
    RArray gains(17, 1.0f);
    EXPECT_FALSE(BandsToGains({}, gains, 44100));
    for (float g : gains)
        EXPECT_EQ(g, 0.0f);
}

// ---- sizes -------------------------------------------------------------------------------------

struct TSizeCase
{
    const char* Name;
    float Delay;
    float TestLength;
    int D;
    long long Len;
    long long BlockFrames;
    long long Repeats;
};

class DefaultSizes : public ::testing::TestWithParam<TSizeCase>
{
};

// F = 2 * (16385 - 1) = 32768. D is the delay in samples: 1.59e-4 * 44100 = 7.01 gives 7, and 6e-4
// * 44100 = 26.46 gives 26. Len = F + 2 * (D + C), e.g. 32768 + 2 * 72 = 32912. BlockFrames = 2 *
// Len + 24576 = 90400. Repeats = 5 * 44100 / 90400 = 2.44, taken as 2. One second or a negative
// length gives 0.
TEST_P(DefaultSizes, MatchTheDescribedNumbersAndTheFile)
{
    const TSizeCase& c = GetParam();
    const TTestSignalSizes sizes = TestSignalSizes(16385, c.Delay, 44100, c.TestLength);
    EXPECT_EQ(sizes.F, 32768);
    EXPECT_EQ(sizes.C, 65);
    EXPECT_EQ(sizes.D, c.D);
    EXPECT_EQ(sizes.Len, c.Len);
    EXPECT_EQ(sizes.BlockFrames, c.BlockFrames);
    EXPECT_EQ(sizes.Repeats, c.Repeats);

    TScratch dir;
    TTestSignalInput input;
    input.Delay = c.Delay;
    input.TestLength = c.TestLength;
    input.WhiteNoise = false;
    const RArray gains = Gains(16384, {{1000, 1}}, 44100);
    // D > 10 picks the side curve for the side case (D = 26) and the front curve for the others (D
    // = 7).
    GenerateTestSignal(gains, DefaultCurve(c.D > 10), input, dir.Path("raw"));
    // Each frame is two 4-byte floats, so the file holds 8 bytes per frame per repeat.
    EXPECT_EQ(std::filesystem::file_size(dir.Path("raw")),
              static_cast<std::uintmax_t>(c.BlockFrames * c.Repeats * 8));
}

INSTANTIATE_TEST_SUITE_P(
    Designer, DefaultSizes,
    ::testing::Values(TSizeCase{"Front", 1.59e-4f, 5.0f, 7, 32912, 90400, 2},
                      TSizeCase{"Side", 6.00e-4f, 5.0f, 26, 32950, 90476, 2},
                      TSizeCase{"OneSecondGivesAnEmptyFile", 1.59e-4f, 1.0f, 7, 32912, 90400, 0},
                      TSizeCase{"NegativeLengthGivesAnEmptyFile", 1.59e-4f, -3.0f, 7, 32912, 90400, 0}),
    [](const ::testing::TestParamInfo<TSizeCase>& p) { return std::string(p.param.Name); });

// 1446400 = 90400 frames * 2 repeats * 8 bytes. Only Delay is set, so the input's other fields
// must yield 2 repeats of the front block.
TEST(GenerateTestSignal, DefaultFrontFileHas1446400Bytes)
{
    TScratch dir;
    TTestSignalInput input;
    input.Delay = 1.59e-4f;
    GenerateTestSignal(Gains(16384, {{1000, 1}}, 44100), DefaultCurve(false), input, dir.Path("raw"));
    EXPECT_EQ(std::filesystem::file_size(dir.Path("raw")), 1446400u);
}

// ---- the beep ----------------------------------------------------------------------------------

TEST(TestPlacement, ImpulseSourceGivesASymmetricCosineOfTheSelectedBin)
{
    TTestSignalInput input;
    input.Delay = 1.59e-4f;
    input.WhiteNoise = false;
    const TTestPlacement p = MakeTestPlacement(Gains(16384, {{1000, 1}}, 44100), DefaultCurve(false), input);
    const int F = 32768;
    ASSERT_EQ(p.Beep.size(), static_cast<std::size_t>(F));
    EXPECT_EQ(p.Beep[0], 0.0f); // the window is zero there
    // One bin survives: amplitude 2/F; the window is 1 in the middle.
    EXPECT_NEAR(p.Beep[F / 2], 2.0f / F, 1e-9);
    // Checks the beep's mirror symmetry about F/2 at every 97th offset.
    for (int k = 1; k < F / 2; k += 97)
        EXPECT_NEAR(p.Beep[static_cast<std::size_t>(F / 2 + k)], p.Beep[static_cast<std::size_t>(F / 2 - k)],
                    1e-9)
            << k;
    // sin^(3/2) window times the cosine of bin 743.
    for (int i : {100, 5000, 12345, 20000})
    {
        // The reference is amplitude 2/F, times the cosine of bin 743 with its phase zero at F/2,
        // times the sin^1.5 window over 0..F.
        const double expected =
            2.0 / F * std::cos(2 * M_PI * 743 * (i - F / 2) / F) * std::pow(std::sin(M_PI * i / F), 1.5);
        EXPECT_NEAR(p.Beep[static_cast<std::size_t>(i)], expected, 2e-9) << i;
    }
}

// With beep size 16384, F = 32768. The half pulse leaves samples 0..16383 zero, and the middle
// sample 16384 is the first nonzero one.
TEST(TestPlacement, HalfPulseKeepsOnlyTheSecondHalf)
{
    TTestSignalInput input;
    input.WhiteNoise = false;
    input.HalfPulse = true;
    const TTestPlacement p =
        MakeTestPlacement(Gains(16384, {{1000, 100}}, 44100), DefaultCurve(false), input);
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ(p.Beep[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_NE(p.Beep[16384], 0.0f);
}

class FarEar : public ::testing::TestWithParam<bool> // white noise or not
{
};

// Beep size 4096 gives F = 8192. Near must be C + D zeros, the beep, then C + D zeros: 2 * 91 +
// 8192 = 8374 samples. Far stays zero for the first C + 2D = 117 samples.
TEST_P(FarEar, IsTheNearEarFilteredAndDelayedAndSilentBeforeCPlus2D)
{
    TTestSignalInput input;
    input.Delay = 6.0e-4f;
    input.WhiteNoise = GetParam();
    const RArray curve = DefaultCurve(true);
    const TTestPlacement p = MakeTestPlacement(Gains(4096, {{700, 300}, {3000, 50}}, 44100), curve, input);
    const int C = 65;
    const int D = 26;
    const int F = 8192;
    ASSERT_EQ(p.Near.size(), static_cast<std::size_t>(2 * (D + C) + F));
    for (int i = 0; i < F; ++i)
        ASSERT_EQ(p.Near[static_cast<std::size_t>(C + D + i)], p.Beep[static_cast<std::size_t>(i)]);
    for (int i = 0; i < C + D; ++i)
        ASSERT_EQ(p.Near[static_cast<std::size_t>(i)], 0.0f);
    for (std::size_t i = C + D + F; i < p.Near.size(); ++i)
        ASSERT_EQ(p.Near[i], 0.0f);
    for (int i = 0; i < C + 2 * D; ++i)
        ASSERT_EQ(p.Far[static_cast<std::size_t>(i)], 0.0f) << i;
    RArray h;
    CurveToImpulse(curve, h);
    // Far[i] must equal Near delayed by D and run through the C taps of the curve's impulse. The
    // index never goes below 0: i - D - m >= (C + D) - D - (C - 1) = 1. The float sum is compared
    // with exact equality, so the taps are added from the last to the first.
    for (std::size_t i = C + D; i < p.Far.size(); i += 37)
    {
        float sum = 0.0f;
        for (int m = C - 1; m >= 0; --m)
            sum += h[static_cast<std::size_t>(m)] * p.Near[i - D - static_cast<std::size_t>(m)];
        ASSERT_EQ(p.Far[i], sum) << i;
    }
}

// Both the impulse source and white noise must keep this far-ear relation.
INSTANTIATE_TEST_SUITE_P(Designer, FarEar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return std::string(p.param ? "WhiteNoise" : "Impulse"); });

// The back test: the near ear hears the beep through the pinna's shading, so a band above 6 kHz
// reaches it about 6.6 dB weaker than a band below 1 kHz does; the far ear is filtered from the
// beep itself.
TEST(TestPlacement, NearCurveShadesTheNearEarOnly)
{
    TTestSignalInput input;
    input.WhiteNoise = false;
    const RArray curve = DefaultCurve(false);
    auto energyOf = [](const RArray& x)
    {
        double e = 0.0;
        for (float v : x)
            e += static_cast<double>(v) * v;
        return e;
    };
    // At 500 Hz the rear shading should leave the near energy unchanged. At 9000 Hz it should cut
    // it by 20 * log10(0.47) = -6.56 dB.
    for (const auto& [freq, expectDb] : {std::pair<int, double>{500, 0.0}, {9000, 20 * std::log10(0.47)}})
    {
        const RArray gains = Gains(4096, {{freq, 1}}, 44100);
        const TTestPlacement plain = MakeTestPlacement(gains, curve, input);
        // NearCurve is emptied before the rear curve is filled in. It is emptied again afterwards
        // so the next frequency's plain placement runs without a near curve.
        input.NearCurve.clear();
        THrtfSet::RearShadingCurve(input.NearCurve, 44100);
        const TTestPlacement back = MakeTestPlacement(gains, curve, input);
        input.NearCurve.clear();
        EXPECT_NEAR(10 * std::log10(energyOf(back.Near) / energyOf(plain.Near)), expectDb, 0.5)
            << freq; // a 65-tap filter follows the curve only so closely
        // The far ear must come out bit-identical with or without the near curve.
        EXPECT_EQ(back.Far, plain.Far) << freq;
    }
}

// Beep size 1024 gives F = 2048, a short placement whose single block fits in one second.
TEST(GenerateTestSignal, BlockHoldsLeftThenMirroredRightWithSilenceBetween)
{
    TScratch dir;
    TTestSignalInput input;
    input.Delay = 1.59e-4f;
    input.WhiteNoise = false;
    input.TestLength = 1.0f; // 44100 / (2 * 2048 + 24576) = 1 block
    const RArray gains = Gains(1024, {{1000, 200}}, 44100);
    const RArray curve = DefaultCurve(false);
    GenerateTestSignal(gains, curve, input, dir.Path("raw"));
    const TTestPlacement p = MakeTestPlacement(gains, curve, input);
    const std::vector<float> raw = ReadFloats(dir.Path("raw"));
    const std::size_t len = p.Near.size();
    // One block has two halves, each holding Len frames of signal and 12288 frames of silence, at
    // 2 floats per frame.
    ASSERT_EQ(raw.size(), 2 * 2 * (len + 12288));
    for (std::size_t i = 0; i < len; ++i)
    {
        // First half: near on the left, far on the right. Second half: the same placement with the
        // channels swapped.
        ASSERT_EQ(raw[2 * i], p.Near[i]);
        ASSERT_EQ(raw[2 * i + 1], p.Far[i]);
        ASSERT_EQ(raw[2 * (len + 12288 + i)], p.Far[i]);
        ASSERT_EQ(raw[2 * (len + 12288 + i) + 1], p.Near[i]);
    }
    // The 12288 frames after each half's signal are silent on both channels.
    for (std::size_t i = len; i < len + 12288; ++i)
    {
        ASSERT_EQ(raw[2 * i], 0.0f);
        ASSERT_EQ(raw[2 * i + 1], 0.0f);
        ASSERT_EQ(raw[2 * (len + 12288 + i)], 0.0f);
        ASSERT_EQ(raw[2 * (len + 12288 + i) + 1], 0.0f);
    }
}

class Repeatability : public ::testing::TestWithParam<bool> // white noise
{
};

// Two runs with the same input must give byte-identical files without white noise and differing
// files with it.
TEST_P(Repeatability, FilesAreIdenticalOnlyWithoutWhiteNoise)
{
    TScratch dir;
    TTestSignalInput input;
    input.Delay = 1.59e-4f;
    input.WhiteNoise = GetParam();
    const RArray gains = Gains(16384, {{1000, 100}}, 44100);
    GenerateTestSignal(gains, DefaultCurve(false), input, dir.Path("a"));
    GenerateTestSignal(gains, DefaultCurve(false), input, dir.Path("b"));
    const bool same = ReadFloats(dir.Path("a")) == ReadFloats(dir.Path("b"));
    EXPECT_EQ(same, !GetParam());
}

INSTANTIATE_TEST_SUITE_P(Designer, Repeatability, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p)
                         { return std::string(p.param ? "WhiteNoise" : "Impulse"); });

// A 5 MB file is written first. With TestLength 1 there are 0 repeats, so a size of 0 shows the
// old content was replaced, not appended to. A path under a missing directory must raise
// EFileError.
TEST(GenerateTestSignal, ReplacesAnExistingFileAndRaisesWhenItCannotWrite)
{
    TScratch dir;
    {
        TFileStream old = TFileStream::Create(dir.Path("raw"));
        std::vector<char> junk(5000000, 'x');
        old.Write(junk.data(), junk.size());
    }
    TTestSignalInput input;
    input.TestLength = 1.0f;
    GenerateTestSignal(Gains(16384, {{1000, 1}}, 44100), DefaultCurve(false), input, dir.Path("raw"));
    EXPECT_EQ(std::filesystem::file_size(dir.Path("raw")), 0u);
    EXPECT_THROW(GenerateTestSignal(Gains(16384, {{1000, 1}}, 44100), DefaultCurve(false), input,
                                    dir.Path("missing/raw")),
                 EFileError);
}

} // namespace
} // namespace sonvexa
