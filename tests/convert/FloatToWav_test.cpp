// The float-to-WAV writer: rounding and clipping, the header, the peak and gain, the dither and its
// carried error against a plain transcription of the equations, the second pass with Break, and
// the job's WAV sink on both roads.
#include "convert/ConversionJob.h"
#include "convert/FloatToWav.h"
#include "convert/Spool.h"
#include "platform/Paths.h"
#include "support/JobFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<std::uint8_t> FloatBytes(const std::vector<float>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
    if (!bytes.empty())
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<float> RandomSamples(std::size_t count, float magnitude, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(-magnitude, magnitude);
    std::vector<float> v(count);
    for (float& x : v)
        x = dist(engine);
    return v;
}

// ---- ClipToInt16 -------------------------------------------------------------------------------

struct TClipCase
{
    const char* Name;
    float Value;
    std::int16_t Expected;
};

class ClipToInt16 : public ::testing::TestWithParam<TClipCase>
{
};

TEST_P(ClipToInt16, RoundsToNearestEvenAndClips)
{
    EXPECT_EQ(ClipSampleToInt16(GetParam().Value), GetParam().Expected);
    EXPECT_EQ(ClipSampleToInt16(GetParam().Value), GetParam().Expected);
}

constexpr float Inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Writer, ClipToInt16,
    ::testing::Values(TClipCase{"Zero", 0.0f, 0}, TClipCase{"HalfGoesToEvenZero", 0.5f, 0},
                      TClipCase{"OneAndAHalfGoesToTwo", 1.5f, 2}, TClipCase{"TwoAndAHalfGoesToTwo", 2.5f, 2},
                      TClipCase{"MinusTwoAndAHalf", -2.5f, -2}, TClipCase{"JustBelowHalf", 0.49999997f, 0},
                      TClipCase{"LargestKept", 32767.0f, 32767},
                      TClipCase{"HalfAboveLargest", 32767.5f, 32767}, TClipCase{"FarAbove", 40000.0f, 32767},
                      TClipCase{"SmallestKept", -32768.0f, -32768},
                      TClipCase{"HalfBelowSmallest", -32768.5f, -32768},
                      TClipCase{"FarBelow", -1e30f, -32768}, TClipCase{"PlusInfinity", Inf, 32767},
                      TClipCase{"MinusInfinity", -Inf, -32768},
                      TClipCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0}),
    [](const ::testing::TestParamInfo<TClipCase>& p) { return std::string(p.param.Name); });

// ---- the dither against the equations, written out plainly -------------------------------------

// v := (r1 - r2) * 0.5 + x * Gain + Err, x * Gain in 32 bits, the sum in double, v in 32 bits;
// q := ClipToInt16(v); Err := v - q. Draws: left r1, left r2, right r1, right r2.
void ReferenceDither(const std::vector<float>& x, float gain, TDitherStream& random, float& errLeft,
                     float& errRight, std::vector<std::int16_t>& out)
{
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        float& err = i % 2 == 0 ? errLeft : errRight;
        const double r1 = TDitherStream::ToUnit(random.Next());
        const double r2 = TDitherStream::ToUnit(random.Next());
        const float scaled = x[i] * gain;
        const float v =
            static_cast<float>((r1 - r2) * 0.5 + static_cast<double>(scaled) + static_cast<double>(err));
        const std::int16_t q = ClipSampleToInt16(v);
        err = v - static_cast<float>(q);
        out.push_back(q);
    }
}

struct TDitherCase
{
    const char* Name;
    float Magnitude; // samples uniform in [-Magnitude, Magnitude]
    float Gain;
    std::uint64_t StartAt; // draws skipped first
};

class Dither : public ::testing::TestWithParam<TDitherCase>
{
};

TEST_P(Dither, MatchesTheEquationsBitForBitAcrossCalls)
{
    const TDitherCase& c = GetParam();
    TDitherStream fast(0x1234567890abcdefull), plain(0x1234567890abcdefull);
    fast.Skip(c.StartAt);
    plain.Skip(c.StartAt);
    float fastLeft = 0.0f, fastRight = 0.0f, plainLeft = 0.0f, plainRight = 0.0f;
    // The second pass's own way: prepared on one thread, the chains run on another.
    TPreparedFrames prepared;
    float splitLeft = 0.0f, splitRight = 0.0f;
    std::uint64_t splitAt = c.StartAt;
    // Pieces of odd lengths, so the carried error and the stream position cross every boundary.
    for (std::size_t frames : {1u, 15u, 17u, 1024u, 333u, 2500u})
    {
        const auto x = RandomSamples(2 * frames, c.Magnitude, static_cast<unsigned>(frames));
        std::vector<std::int16_t> got(2 * frames), split(2 * frames), want;
        DitherToInt16(x.data(), frames, c.Gain, fast, fastLeft, fastRight, got.data());
        ReferenceDither(x, c.Gain, plain, plainLeft, plainRight, want);
        ASSERT_EQ(got, want) << frames;
        ASSERT_EQ(fastLeft, plainLeft);
        ASSERT_EQ(fastRight, plainRight);
        ASSERT_EQ(fast.Position(), plain.Position());
        prepared.Prepare(x.data(), frames, c.Gain, fast.Key(), splitAt);
        prepared.Dither(splitLeft, splitRight, split.data());
        splitAt += 4 * frames;
        ASSERT_EQ(split, want) << frames;
        ASSERT_EQ(splitLeft, plainLeft);
        ASSERT_EQ(splitRight, plainRight);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Dither,
    ::testing::Values(TDitherCase{"FullScale", 1.0f, 32766.0f, 0}, TDitherCase{"Quiet", 1e-3f, 32766.0f, 0},
                      TDitherCase{"ClippingCarriesTheExcess", 1.5f, 32766.0f, 0},
                      TDitherCase{"SilenceGain", 0.0f, 32766.0f, 0},
                      TDitherCase{"CounterCrossesItsHighHalf", 1.0f, 32766.0f, (1ull << 32) - 101}),
    [](const ::testing::TestParamInfo<TDitherCase>& p) { return std::string(p.param.Name); });

// The writer rounds most sums to 32 bits within their binade in double arithmetic; the sums that
// matter for that are those near a power of two, near the clipping level, below 3 and any size
// in between, in loud and quiet stretches alike, mixed so both channels change way often.
TEST(DitherEdges, MatchesTheEquationsNearBinadeEdgesAndAtAnyLevel)
{
    std::mt19937 engine(99);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(0, 15);
    std::vector<float> x(2 * 300000);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const float sign = (engine() & 1u) != 0 ? 1.0f : -1.0f;
        switch (i / 2000 % 4)
        {
        case 0: // around a power of two, in samples
            x[i] = sign * (std::ldexp(1.0f, binade(engine)) + offset(engine));
            break;
        case 1: // near and beyond the clipping level
            x[i] = sign * (32766.0f + offset(engine));
            break;
        case 2: // quiet: below 3 and down to the smallest steps
            x[i] = sign * std::pow(10.0f, -8.0f * unit(engine)) * 3.0f;
            break;
        default: // any level
            x[i] = sign * std::pow(10.0f, -6.0f * unit(engine)) * 32767.0f;
            break;
        }
    }
    for (float gain : {1.0f, 1.0001f})
    {
        TDitherStream fast(0xfeedbeefull), plain(0xfeedbeefull);
        float fastLeft = 0.0f, fastRight = 0.0f, plainLeft = 0.0f, plainRight = 0.0f;
        std::vector<std::int16_t> got(x.size()), want;
        DitherToInt16(x.data(), x.size() / 2, gain, fast, fastLeft, fastRight, got.data());
        ReferenceDither(x, gain, plain, plainLeft, plainRight, want);
        ASSERT_EQ(got, want) << gain;
        EXPECT_EQ(fastLeft, plainLeft);
        EXPECT_EQ(fastRight, plainRight);
    }
}

TEST(DitherStream, DrawsAreUniformAndBulkEqualsOneByOne)
{
    TDitherStream bulk(42), single(42);
    bulk.Skip((1ull << 32) - 3);
    single.Skip((1ull << 32) - 3);
    std::vector<std::uint32_t> draws(200000);
    bulk.Fill(draws.data(), draws.size());
    for (std::size_t i = 0; i < 16; ++i)
        ASSERT_EQ(draws[i], single.Next());

    std::vector<int> bins(16, 0);
    double sum = 0.0;
    for (std::uint32_t u : draws)
    {
        const double r = TDitherStream::ToUnit(u);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        sum += r;
        ++bins[static_cast<std::size_t>(r * 16.0)];
    }
    EXPECT_NEAR(sum / static_cast<double>(draws.size()), 0.5, 0.003);
    for (int count : bins)
        EXPECT_NEAR(count, 200000 / 16, 400);
    // Streams of different keys differ.
    TDitherStream a, b;
    EXPECT_NE(a.Key(), b.Key());
}

// ---- whole files -------------------------------------------------------------------------------

// What the second pass did with the floats of one input.
struct TPassResult
{
    std::int64_t Frames = 0;        // what the header states
    std::int64_t FramesWritten = 0; // fewer after a Break
    bool Stopped = false;
    float Peak = 0.0f;
    float Gain = 0.0f;
};

struct TConverted
{
    TPassResult Result;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::string> Lines;
};

// The whole frames of `input` from byte `offset` on go into a spool as a renderer hands them over
// (the peak found on the way); the second pass turns them into WAV bytes. `breakAfter` Break tests
// are let through before Break is reported (-1: never).
TConverted Convert(const std::vector<std::uint8_t>& input, std::int64_t offset, std::int32_t rate = 44100,
                   int breakAfter = -1)
{
    const std::size_t frames = (input.size() - static_cast<std::size_t>(offset)) / 8;
    std::vector<float> samples(2 * frames);
    if (frames > 0)
        std::memcpy(samples.data(), input.data() + offset, samples.size() * sizeof(float));
    TFloatSpool spool(JobTempDir());
    TPeakScan peak;
    spool.Append(samples.data(), samples.size());
    peak.Add(samples.data(), samples.size());
    TConverted c;
    int tested = 0;
    TStageHooks hooks{[&] { return breakAfter >= 0 && tested++ >= breakAfter; },
                      [&](const std::string& line) { c.Lines.push_back(line); }};
    TDitherStream random(7);
    c.Result.Peak = peak.Peak();
    c.Result.Gain = GainForPeak(c.Result.Peak);
    const TWavPassResult pass = WriteWavPass(
        spool, c.Result.Gain, rate, random,
        [&c](const void* data, std::size_t count)
        {
            c.Bytes.insert(c.Bytes.end(), static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + count);
            return true;
        },
        hooks);
    c.Result.Frames = pass.Frames;
    c.Result.FramesWritten = pass.Written;
    c.Result.Stopped = pass.Stopped;
    return c;
}

std::vector<std::int16_t> SamplesOf(const TConverted& c)
{
    std::vector<std::int16_t> s((c.Bytes.size() - 44) / 2);
    std::memcpy(s.data(), c.Bytes.data() + 44, s.size() * 2);
    return s;
}

TEST(WavFile, HeaderOfSixteenThousandFramesAt44100)
{
    const TConverted c = Convert(FloatBytes(RandomSamples(2 * 16384, 0.8f, 1)), 0);
    ASSERT_EQ(c.Bytes.size(), 44u + 65536u);
    EXPECT_EQ(std::string(c.Bytes.begin(), c.Bytes.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(c.Bytes, 4), 65572u);
    EXPECT_EQ(std::string(c.Bytes.begin() + 8, c.Bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(c.Bytes, 16), 16u);
    EXPECT_EQ(Le16(c.Bytes, 20), 1);
    EXPECT_EQ(Le16(c.Bytes, 22), 2);
    EXPECT_EQ(Le32(c.Bytes, 24), 44100u);
    EXPECT_EQ(Le32(c.Bytes, 28), 176400u);
    EXPECT_EQ(Le16(c.Bytes, 32), 4);
    EXPECT_EQ(Le16(c.Bytes, 34), 16);
    EXPECT_EQ(std::string(c.Bytes.begin() + 36, c.Bytes.begin() + 40), "data");
    EXPECT_EQ(Le32(c.Bytes, 40), 65536u);
}

TEST(WavFile, SizeFieldsWrapAsThirtyTwoBitArithmetic)
{
    const auto header = MakeWavHeader((std::int64_t(1) << 30) + 5, 48000);
    const std::vector<std::uint8_t> b(header.begin(), header.end());
    EXPECT_EQ(Le32(b, 4), 5u * 4u + 36u);
    EXPECT_EQ(Le32(b, 40), 5u * 4u);
}

TEST(WavFile, EmptyInputGivesTheBareHeader)
{
    const TConverted c = Convert({}, 0);
    ASSERT_EQ(c.Bytes.size(), 44u);
    EXPECT_EQ(Le32(c.Bytes, 4), 36u);
    EXPECT_EQ(Le32(c.Bytes, 40), 0u);
    EXPECT_TRUE(c.Lines.empty());
}

TEST(WavFile, ProgressLinesRunFromZeroBelowAHundred)
{
    // One line before each piece of 65536 frames.
    EXPECT_EQ(Convert(FloatBytes(RandomSamples(2 * 2 * 65536, 0.5f, 2)), 0).Lines,
              (std::vector<std::string>{"0%", "50%"}));
    EXPECT_EQ(Convert(FloatBytes(RandomSamples(2 * 3 * 65536, 0.5f, 2)), 0).Lines,
              (std::vector<std::string>{"0%", "33%", "67%"}));
}

struct TPeakCase
{
    const char* Name;
    std::vector<float> Extremes; // written at the start of otherwise quiet input
    float Peak;
    float Gain;
};

class Peak : public ::testing::TestWithParam<TPeakCase>
{
};

TEST_P(Peak, SetsTheGainToReachThePeakLevel)
{
    const TPeakCase& c = GetParam();
    auto samples = RandomSamples(2 * 3000, 0.01f, 3);
    std::copy(c.Extremes.begin(), c.Extremes.end(), samples.begin() + 2000);
    const TConverted converted = Convert(FloatBytes(samples), 0);
    EXPECT_EQ(converted.Result.Peak, c.Peak);
    EXPECT_EQ(converted.Result.Gain, c.Gain);
    // The loudest sample lands on the peak level, within the dither and the carried error.
    const auto out = SamplesOf(converted);
    for (std::size_t i = 0; i < c.Extremes.size(); ++i)
    {
        if (std::fabs(c.Extremes[i]) == c.Peak)
        {
            EXPECT_NEAR(out[2000 + i], std::copysign(32766.0f, c.Extremes[i]), 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    WavFile, Peak,
    ::testing::Values(TPeakCase{"HalfPositive", {0.5f}, 0.5f, 65532.0f},
                      TPeakCase{"HalfNegative", {0.0f, -0.5f}, 0.5f, 65532.0f},
                      TPeakCase{"NegativeFullScaleWins", {0.3f, -1.0f}, 1.0f, 32766.0f},
                      TPeakCase{"PositiveWinsOverSmallerNegative", {-0.7f, 0.9f}, 0.9f, 32766.0f / 0.9f}),
    [](const ::testing::TestParamInfo<TPeakCase>& p) { return std::string(p.param.Name); });

// Tiny peaks: below 1e-40 the input counts as silence; above it the gain is 32766 / Peak, and 0
// once that quotient no longer fits a 32-bit float.
struct TTinyPeakCase
{
    const char* Name;
    float Sample; // the only sample that is not zero
    float Peak;
    float Gain;
};

class TinyPeak : public ::testing::TestWithParam<TTinyPeakCase>
{
};

TEST_P(TinyPeak, FollowsTheSilenceFloorAndTheOverflowRule)
{
    const TTinyPeakCase& c = GetParam();
    std::vector<float> samples(2 * 100, 0.0f);
    samples[77] = c.Sample;
    const TConverted converted = Convert(FloatBytes(samples), 0);
    EXPECT_EQ(converted.Result.Peak, c.Peak);
    EXPECT_EQ(converted.Result.Gain, c.Gain);
}

INSTANTIATE_TEST_SUITE_P(
    WavFile, TinyPeak,
    ::testing::Values(TTinyPeakCase{"NearestFloatToTheFloorIsBelowIt", 1e-40f, 1.0f, 32766.0f},
                      TTinyPeakCase{"NegativeNearestFloatToTheFloor", -1e-40f, 1.0f, 32766.0f},
                      TTinyPeakCase{"JustAboveTheFloorOverflowsTheGain", 1.01e-40f, 1.01e-40f, 0.0f},
                      TTinyPeakCase{"GainJustFits", 1e-34f, 1e-34f, 32766.0f / 1e-34f},
                      TTinyPeakCase{"GainJustOverflows", 9.6e-35f, 9.6e-35f, 0.0f}),
    [](const ::testing::TestParamInfo<TTinyPeakCase>& p) { return std::string(p.param.Name); });

TEST(WavFile, SilenceKeepsFullGainAndHoldsOnlyDither)
{
    const TConverted c = Convert(FloatBytes(std::vector<float>(2 * 5000, 0.0f)), 0);
    EXPECT_EQ(c.Result.Peak, 1.0f);
    EXPECT_EQ(c.Result.Gain, 32766.0f);
    bool anyNonZero = false;
    for (std::int16_t s : SamplesOf(c))
    {
        ASSERT_GE(s, -1);
        ASSERT_LE(s, 1);
        anyNonZero = anyNonZero || s != 0;
    }
    EXPECT_TRUE(anyNonZero);
}

TEST(WavFile, ANumberThatIsNotOneComesOutAsDitherAndSparesTheRest)
{
    auto samples = RandomSamples(2 * 2000, 0.5f, 4);
    samples[2 * 100] = std::numeric_limits<float>::quiet_NaN();
    const TConverted withNaN = Convert(FloatBytes(samples), 0);
    samples[2 * 100] = 0.0f;
    const TConverted withZero = Convert(FloatBytes(samples), 0);
    // Same dither stream, and the bad sample counts as silence: the files are the same.
    EXPECT_EQ(withNaN.Result.Peak, withZero.Result.Peak);
    EXPECT_EQ(withNaN.Bytes, withZero.Bytes);
}

// An infinite sample makes the peak infinite and the gain 0, so the whole file is dither. The
// infinite sample times that gain is no number; it counts as silence like any other, and its
// channel keeps its dither after it instead of falling silent.
TEST(WavFile, AnInfiniteSampleGivesGainZeroAndOnlyDither)
{
    for (const float infinite :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
    {
        auto samples = RandomSamples(2 * 2000, 0.5f, 5);
        samples[2 * 100] = infinite;
        const TConverted c = Convert(FloatBytes(samples), 0);
        EXPECT_EQ(c.Result.Gain, 0.0f);
        const auto out = SamplesOf(c);
        ASSERT_EQ(out.size(), samples.size());
        int nonZeroAfter = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_GE(out[i], -1) << i;
            ASSERT_LE(out[i], 1) << i;
            if (i > 2 * 100 && i % 2 == 0 && out[i] != 0)
                ++nonZeroAfter;
        }
        EXPECT_GT(nonZeroAfter, 100) << "the left channel fell silent after the infinite sample";
    }
}

TEST(WavFile, OffsetSkipsAHeaderAndStrayBytesAreNotConverted)
{
    // A float WAV as the sofalizer writes it: the samples start after its own header.
    auto samples = RandomSamples(2 * 1500, 0.25f, 5);
    samples[7] = -0.25f;
    TWavBuilder builder;
    builder.Fmt(2, 48000, 32).Fact(1500).Data(samples);
    auto bytes = builder.Bytes();
    const std::int64_t offset = static_cast<std::int64_t>(bytes.size() - samples.size() * 4);
    bytes.insert(bytes.end(), {0, 0}); // half a sample at the end
    const TConverted c = Convert(bytes, offset, 48000);
    EXPECT_EQ(c.Result.Frames, 1500);
    EXPECT_FALSE(c.Result.Stopped);
    EXPECT_EQ(c.Result.Peak, 0.25f);
    EXPECT_EQ(Le32(c.Bytes, 24), 48000u);
    EXPECT_EQ(Le32(c.Bytes, 40), 1500u * 4u);
    EXPECT_EQ(c.Bytes.size(), 44u + 1500u * 4u);
}

TEST(WavFile, BreakStopsThePassBeforeTheNextPiece)
{
    const TConverted c = Convert(FloatBytes(RandomSamples(2 * 3 * 65536, 0.5f, 7)), 0, 44100, 1);
    EXPECT_EQ(c.Result.Frames, 3 * 65536);
    EXPECT_TRUE(c.Result.Stopped);
    EXPECT_EQ(c.Result.FramesWritten, 65536);
    EXPECT_LE(c.Bytes.size(), 44u + 65536u * 4u);
    EXPECT_EQ(c.Lines, std::vector<std::string>{"0%"});
}

TEST(WavFile, BreakBeforeTheFirstPieceWritesOnlyTheHeader)
{
    const TConverted c = Convert(FloatBytes(RandomSamples(2 * 5000, 0.5f, 3)), 0, 48000, 0);
    EXPECT_TRUE(c.Result.Stopped);
    EXPECT_EQ(c.Result.FramesWritten, 0);
    EXPECT_EQ(c.Bytes.size(), 44u);
}

// ---- the job's WAV sink ------------------------------------------------------------------------

class JobWriter : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { MakeToneSource(Source, 2, "stereo", 44100, 2048.0 / 44100.0); }
    std::unique_ptr<TConversionJob> MakeJob(const std::string& output)
    {
        return std::make_unique<TConversionJob>(
            Host, EConvertMode::Headphone, Source, output,
            SettingsFor(HRTF, TagsFor(2, 0, 44100), "standard", false, GetParam()));
    }
    std::shared_ptr<TRecordingLog> Log() const { return Host.Logs().back(); }
    // The add-lines posted after the last caption that starts with `caption`.
    std::vector<std::string> LinesAfter(const std::string& caption) const
    {
        std::vector<std::string> lines;
        for (const auto& m : Log()->Messages())
            if (m.Number == WM_CAPTION)
            {
                if (m.Text.rfind(caption, 0) == 0)
                    lines.clear();
            }
            else if (m.Number == WM_ADDLINE)
                lines.push_back(m.Text);
        return lines;
    }

    TTestHost Host{2};
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
    const std::string Source = Dir.File("source.wav");
};

TEST_P(JobWriter, WritesTheWavAndReportsCaptionStartAndProgress)
{
    const std::string wav = Dir.File("result.wav");
    auto job = MakeJob(wav);
    job->Execute();
    EXPECT_EQ(job->ErrorCode(), 0);
    const TWav16 result = ReadWav16(wav);
    ASSERT_TRUE(result.Valid);
    EXPECT_EQ(result.Frames(), 2u * 4096u); // no whole block, and the two of the ring-out
    EXPECT_EQ(result.Rate, 44100);
    const auto captions = Log()->Texts(WM_CAPTION);
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Convert float to wav file " + wav),
              captions.end());
    const auto lines = LinesAfter("Convert float to wav file ");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("StartTime=", 0), 0u);
    EXPECT_EQ(lines[1], "0%");
}

TEST_P(JobWriter, EachConversionDrawsItsOwnDither)
{
    MakeJob(Dir.File("a.wav"))->Execute();
    MakeJob(Dir.File("b.wav"))->Execute();
    EXPECT_NE(ReadWav16(Dir.File("a.wav")).Samples, ReadWav16(Dir.File("b.wav")).Samples);
}

// A job's WAV appears under its name only when complete: a Break leaves neither a part there nor
// the temporary file beside it, and an older file of that name stays as it was.
TEST_P(JobWriter, BreakLeavesNothingUnderTheFinalName)
{
    Host.OnLogCreated = [](TRecordingLog& log)
    {
        log.OnPost = [](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind("Convert float to wav file", 0) == 0)
                self.PressBreak();
        };
    };
    for (const bool older : {false, true})
    {
        TScratchDir dir;
        const std::string wav = dir.File("result.wav");
        if (older)
            WriteBytes(wav, {1, 2, 3});
        auto job = MakeJob(wav);
        job->Execute();
        EXPECT_EQ(job->ErrorCode(), ErrStopped);
        EXPECT_EQ(FileExists(wav), older);
        if (older)
        {
            EXPECT_EQ(ReadBytes(wav), (std::vector<std::uint8_t>{1, 2, 3}));
        }
        EXPECT_EQ(FilesIn(dir.Folder()).size(), older ? 1u : 0u);
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>());
    }
}

TEST_P(JobWriter, AFailedJobLeavesAnExistingWavUntouched)
{
    const std::string wav = Dir.File("result.wav");
    WriteBytes(wav, {1, 2, 3});
    ::unlink(Source.c_str()); // nothing to decode
    auto job = MakeJob(wav);
    job->Execute();
    EXPECT_NE(job->ErrorCode(), 0);
    EXPECT_EQ(ReadBytes(wav), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_P(JobWriter, AnOutputThatCannotBeCreatedGivesUpWithCodeSeven)
{
    auto job = MakeJob(Dir.File("no/folder/result.wav"));
    job->Execute();
    EXPECT_EQ(job->ErrorCode(), ErrCreateGaveUp);
}

INSTANTIATE_TEST_SUITE_P(Roads, JobWriter, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row)
                         { return std::string(row.param ? "streamed" : "staged"); });

// ---- RF64 --------------------------------------------------------------------------------------

TEST(WavFile, SmallResultsKeepTheFortyFourByteHeaderByteForByte)
{
    for (const std::int64_t frames :
         {std::int64_t(0), std::int64_t(16384), (std::int64_t(0xFFFFFFFF) - 36) / 4})
    {
        EXPECT_FALSE(NeedsRF64(frames)) << frames;
        const auto plain = MakeWavHeader(frames, 44100);
        EXPECT_EQ(MakeResultWavHeader(frames, 44100, NeedsRF64(frames)),
                  std::vector<std::uint8_t>(plain.begin(), plain.end()));
    }
    EXPECT_TRUE(NeedsRF64((std::int64_t(0xFFFFFFFF) - 36) / 4 + 1));
}

TEST(WavFile, AHeaderForTwoToTheThirtyFramesIsRF64)
{
    const std::int64_t frames = std::int64_t(1) << 30; // 4 GiB of samples: about 6.2 h at 48 kHz
    ASSERT_TRUE(NeedsRF64(frames));
    const auto h = MakeResultWavHeader(frames, 48000, true);
    ASSERT_EQ(h.size(), 80u);
    const auto le64 = [&h](std::size_t at) { return Le32(h, at) | (std::uint64_t(Le32(h, at + 4)) << 32); };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RF64");
    EXPECT_EQ(Le32(h, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEds64");
    EXPECT_EQ(Le32(h, 16), 28u);
    EXPECT_EQ(le64(20), (std::uint64_t(1) << 32) + 72u); // the file less its first 8 bytes
    EXPECT_EQ(le64(28), std::uint64_t(1) << 32);
    EXPECT_EQ(le64(36), std::uint64_t(1) << 30);
    EXPECT_EQ(Le32(h, 44), 0u);
    EXPECT_EQ(std::string(h.begin() + 48, h.begin() + 52), "fmt ");
    EXPECT_EQ(Le32(h, 52), 16u);
    EXPECT_EQ(Le16(h, 56), 1);
    EXPECT_EQ(Le16(h, 58), 2);
    EXPECT_EQ(Le32(h, 60), 48000u);
    EXPECT_EQ(Le32(h, 64), 192000u);
    EXPECT_EQ(Le16(h, 68), 4);
    EXPECT_EQ(Le16(h, 70), 16);
    EXPECT_EQ(std::string(h.begin() + 72, h.begin() + 76), "data");
    EXPECT_EQ(Le32(h, 76), 0xFFFFFFFFu);
}

// The layout is the one ffmpeg reads: a short file with the RF64 header decodes to its samples.
TEST(WavFile, FFmpegReadsTheRF64Layout)
{
    TScratchDir dir;
    const std::int64_t frames = 4410;
    std::vector<std::uint8_t> bytes = MakeResultWavHeader(frames, 44100, true);
    for (std::int64_t i = 0; i < frames * 2; ++i)
    {
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 200) * 100 - 10000));
        bytes.push_back(static_cast<std::uint8_t>(sample));
        bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    WriteBytes(dir.File("rf64.wav"), bytes);
    const auto facts = ProbeWithFFprobe(dir.File("rf64.wav"));
    if (facts.empty())
        GTEST_SKIP() << "no ffprobe";
    EXPECT_EQ(facts.at("channels"), "2");
    EXPECT_EQ(facts.at("sample_rate"), "44100");
    EXPECT_EQ(facts.at("duration_ts"), "4410");
}

} // namespace
} // namespace sonvexa
