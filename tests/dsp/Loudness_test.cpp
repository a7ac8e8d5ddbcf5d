// The loudness meter against the EBU's known answers (Tech 3341, Tech 3342) at 44.1 and 48 kHz,
// against ffmpeg's ebur128 filter on generated signals, and the gain and tag helpers.
#include "dsp/Loudness.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/LocaleTest.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sonvexa
{
namespace
{

constexpr double Pi = 3.14159265358979323846;
const double NoValue = std::numeric_limits<double>::quiet_NaN();

double Amplitude(double dbfs)
{
    return std::pow(10.0, dbfs / 20.0);
}

// A level held for a time.
struct TSegment
{
    double Seconds;
    double Dbfs;
};

std::vector<TSegment> Repeat(const std::vector<TSegment>& pattern, int times)
{
    std::vector<TSegment> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// A 1 kHz sine in phase on every channel, its amplitude stepping from segment to segment (the
// phase runs on across the steps). channelDb adds a level per channel.
std::vector<float> Tone(int rate, const std::vector<TSegment>& segments,
                        const std::vector<double>& channelDb = {0, 0}, double frequency = 1000.0)
{
    const std::size_t channels = channelDb.size();
    std::vector<float> out;
    double end = 0.0;
    std::int64_t n = 0;
    for (const TSegment& s : segments)
    {
        end += s.Seconds;
        const auto last = static_cast<std::int64_t>(std::llround(end * rate));
        for (; n < last; ++n)
        {
            const double v = std::sin(2.0 * Pi * frequency * static_cast<double>(n) / rate);
            for (std::size_t c = 0; c < channels; ++c)
                out.push_back(static_cast<float>(Amplitude(s.Dbfs + channelDb[c]) * v));
        }
    }
    return out;
}

// A stereo sine with linear fades of 10 ms at both ends, as in the true-peak cases.
std::vector<float> FadedSine(int rate, double frequency, double amplitude, double phaseDegrees,
                             double seconds)
{
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    const auto fade = static_cast<std::int64_t>(0.01 * rate);
    std::vector<float> out;
    for (std::int64_t n = 0; n < frames; ++n)
    {
        const double envelope =
            std::min({1.0, static_cast<double>(n) / fade, static_cast<double>(frames - 1 - n) / fade});
        const double v =
            amplitude * envelope *
            std::sin(2.0 * Pi * frequency * static_cast<double>(n) / rate + phaseDegrees * Pi / 180);
        out.push_back(static_cast<float>(v));
        out.push_back(static_cast<float>(v));
    }
    return out;
}

// What the meter reads, with the momentary and short-term readings after every 100 ms step.
struct TReadings
{
    TLoudnessResult Result;
    std::vector<double> Momentary, ShortTerm; // index k: after (k + 1) * 100 ms
};

TReadings Measure(int rate, int channels, const std::vector<float>& samples)
{
    TLoudnessMeter meter(rate, channels);
    TReadings r;
    const std::size_t step = static_cast<std::size_t>(rate / 10);
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < frames; at += step)
    {
        meter.Add(samples.data() + at * static_cast<std::size_t>(channels), std::min(step, frames - at));
        r.Momentary.push_back(meter.Momentary());
        r.ShortTerm.push_back(meter.ShortTerm());
    }
    r.Result = meter.Result();
    return r;
}

// ---------------------------------------------------------------------------------------------
// K-weighting

TEST(KWeighting, At48kHzTheCoefficientsOfTheRecommendation)
{
    const TBiquad shelf = KWeightingShelf(48000);
    EXPECT_NEAR(shelf.B0, 1.53512485958697, 1e-10);
    EXPECT_NEAR(shelf.B1, -2.69169618940638, 1e-10);
    EXPECT_NEAR(shelf.B2, 1.19839281085285, 1e-10);
    EXPECT_NEAR(shelf.A1, -1.69065929318241, 1e-10);
    EXPECT_NEAR(shelf.A2, 0.73248077421585, 1e-10);
    const TBiquad pass = KWeightingHighPass(48000);
    EXPECT_NEAR(pass.B0, 1.0, 1e-12);
    EXPECT_NEAR(pass.B1, -2.0, 1e-12);
    EXPECT_NEAR(pass.B2, 1.0, 1e-12);
    EXPECT_NEAR(pass.A1, -1.99004745483398, 1e-10);
    EXPECT_NEAR(pass.A2, 0.99007225036621, 1e-10);
}

// |H(f)| of the two stages in dB.
double KResponseDb(int rate, double frequency)
{
    double total = 0.0;
    for (const TBiquad& b : {KWeightingShelf(rate), KWeightingHighPass(rate)})
    {
        const double w = 2.0 * Pi * frequency / rate;
        const double nr = b.B0 + b.B1 * std::cos(w) + b.B2 * std::cos(2 * w);
        const double ni = -b.B1 * std::sin(w) - b.B2 * std::sin(2 * w);
        const double dr = 1.0 + b.A1 * std::cos(w) + b.A2 * std::cos(2 * w);
        const double di = -b.A1 * std::sin(w) - b.A2 * std::sin(2 * w);
        total += 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
    }
    return total;
}

// The curve is the analog one at every rate: below a quarter of the lowest rate it matches the
// 48 kHz curve closely (the bilinear transform only bends it near Nyquist).
class KWeightingRate : public ::testing::TestWithParam<int>
{
};

TEST_P(KWeightingRate, FollowsThe48kHzCurve)
{
    for (double f : {20.0, 38.0, 100.0, 500.0, 1000.0, 1682.0, 3000.0, 6000.0})
        EXPECT_NEAR(KResponseDb(GetParam(), f), KResponseDb(48000, f), 0.02) << f << " Hz";
}

TEST_P(KWeightingRate, ToneAtMinus23ReadsMinus23)
{
    const int rate = GetParam();
    const TReadings r = Measure(rate, 2, Tone(rate, {{10, -23}}));
    EXPECT_NEAR(r.Result.Integrated, -23.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, KWeightingRate, ::testing::Values(32000, 44100, 88200, 96000, 192000),
                         [](const auto& p) { return std::to_string(p.param); });

// ---------------------------------------------------------------------------------------------
// Tech 3341 loudness cases

struct TKnownCase
{
    const char* Name;
    std::vector<double> ChannelDb; // one level offset per channel
    std::vector<TSegment> Segments;
    double Integrated;    // expected, or NaN when the case does not say
    double MomentaryFrom; // seconds after which every momentary reading is -23 (or the level); <0: none
    double ShortTermFrom; // the same for short-term readings
    double SteadyLevel;   // what those readings must show
};

void PrintTo(const TKnownCase& c, std::ostream* out)
{
    *out << c.Name;
}

const std::vector<double> Stereo = {0, 0};

const TKnownCase KnownCases[] = {
    {"Case1", Stereo, {{20, -23}}, -23, 0.4, 3, -23},
    {"Case2", Stereo, {{20, -33}}, -33, 0.4, 3, -33},
    {"Case3", Stereo, {{10, -36}, {60, -23}, {10, -36}}, -23, -1, -1, 0},
    {"Case4", Stereo, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23, -1, -1, 0},
    {"Case5", Stereo, {{20, -26}, {20.1, -20}, {20, -26}}, -23, -1, -1, 0},
    // L R C Ls Rs at -28, -28, -24, -30, -30 dBFS.
    {"Case6", {-28, -28, -24, -30, -30}, {{20, 0}}, -23, -1, -1, 0},
    {"Case9", Stereo, Repeat({{1.34, -20}, {1.66, -30}}, 5), NoValue, -1, 3, -23},
    {"Case12", Stereo, Repeat({{0.18, -20}, {0.22, -30}}, 25), NoValue, 1, -1, -23},
};

class Tech3341 : public ::testing::TestWithParam<std::tuple<TKnownCase, int>>
{
};

void ExpectSteady(const std::vector<double>& readings, double fromSeconds, double level, const char* what)
{
    // A reading after k + 1 steps covers up to (k + 1) * 100 ms.
    for (std::size_t k = static_cast<std::size_t>(std::lround(fromSeconds * 10)) - 1; k < readings.size();
         ++k)
        EXPECT_NEAR(readings[k], level, 0.1) << what << " after " << (k + 1) * 100 << " ms";
}

TEST_P(Tech3341, ReadsTheExpectedLoudness)
{
    const TKnownCase& c = std::get<0>(GetParam());
    const int rate = std::get<1>(GetParam());
    const int channels = static_cast<int>(c.ChannelDb.size());
    const TReadings r = Measure(rate, channels, Tone(rate, c.Segments, c.ChannelDb));
    if (!std::isnan(c.Integrated))
    {
        EXPECT_NEAR(r.Result.Integrated, c.Integrated, 0.1);
    }
    if (c.MomentaryFrom > 0)
        ExpectSteady(r.Momentary, c.MomentaryFrom, c.SteadyLevel, "momentary");
    if (c.ShortTermFrom > 0)
        ExpectSteady(r.ShortTerm, c.ShortTermFrom, c.SteadyLevel, "short-term");
    std::cout << "[ figures  ] Tech 3341 " << c.Name << " " << rate << " Hz: I " << r.Result.Integrated
              << " LUFS, max M " << r.Result.MaxMomentary << ", max S " << r.Result.MaxShortTerm << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, Tech3341,
                         ::testing::Combine(::testing::ValuesIn(KnownCases), ::testing::Values(44100, 48000)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).Name) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

// ---------------------------------------------------------------------------------------------
// Tech 3341 true-peak cases: stereo sines with 10 ms fades; the expected maximum is -6.0 dBTP
// (+3.0 for case 19) within +0.2 / -0.4 dB.

struct TPeakCase
{
    const char* Name;
    double FrequencyOfRate; // frequency as a fraction of the sample rate
    double Amplitude;
    double PhaseDegrees;
    double TruePeakDb;
    double SamplePeakDb; // roughly, what a sample-peak meter shows
};

void PrintTo(const TPeakCase& c, std::ostream* out)
{
    *out << c.Name;
}

const TPeakCase PeakCases[] = {
    {"Case15", 1.0 / 4, 0.50, 0, -6.0, -6.0},  {"Case16", 1.0 / 4, 0.50, 45, -6.0, -9.0},
    {"Case17", 1.0 / 6, 0.50, 60, -6.0, -7.2}, {"Case18", 1.0 / 8, 0.50, 67.5, -6.0, -6.7},
    {"Case19", 1.0 / 4, 1.41, 45, 3.0, 0.0},
};

class TruePeak : public ::testing::TestWithParam<std::tuple<TPeakCase, int>>
{
};

TEST_P(TruePeak, OversamplingFindsThePeakBetweenSamples)
{
    const TPeakCase& c = std::get<0>(GetParam());
    const int rate = std::get<1>(GetParam());
    const TReadings r =
        Measure(rate, 2, FadedSine(rate, c.FrequencyOfRate * rate, c.Amplitude, c.PhaseDegrees, 2.0));
    EXPECT_LE(r.Result.TruePeak, c.TruePeakDb + 0.2);
    EXPECT_GE(r.Result.TruePeak, c.TruePeakDb - 0.4);
    EXPECT_NEAR(r.Result.SamplePeak, c.SamplePeakDb, 0.1);
    std::cout << "[ figures  ] Tech 3341 " << c.Name << " " << rate << " Hz: true peak " << r.Result.TruePeak
              << " dBTP (expected " << c.TruePeakDb << "), sample peak " << r.Result.SamplePeak << " dBFS\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, TruePeak,
                         ::testing::Combine(::testing::ValuesIn(PeakCases), ::testing::Values(44100, 48000)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).Name) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

// The interpolator of BS.1770-4 Annex 2 written out plainly, in double: the meter skips stretches
// that cannot raise the peak and must still find exactly the same maximum.
double PlainTruePeak(const std::vector<float>& x, int channels)
{
    static const double phase[4][12] = {
        {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
         0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
         0.0148925781250, -0.0083007812500},
        {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
         0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
         0.0330810546875, -0.0189208984375},
        {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
         0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
         0.0292968750000, -0.0291748046875},
        {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
         0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
         0.0109863281250, 0.0017089843750},
    };
    const auto frames = static_cast<std::int64_t>(x.size()) / channels;
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        for (std::int64_t n = 0; n < frames + 11; ++n) // the tail after the last frame included
        {
            if (n < frames)
                peak = std::max(
                    peak, std::fabs(static_cast<double>(x[static_cast<std::size_t>(n * channels + c)])));
            for (const auto& h : phase)
            {
                double y = 0.0;
                for (int t = 0; t < 12; ++t)
                    if (n - t >= 0 && n - t < frames)
                        y += h[t] * static_cast<double>(x[static_cast<std::size_t>((n - t) * channels + c)]);
                peak = std::max(peak, std::fabs(y));
            }
        }
    return peak;
}

// Peaks that only the interpolation finds, placed after quieter stretches, at run and chunk
// borders, in every channel of odd and even counts, and at the very end.
TEST(TruePeakSkipping, FindsWhatAPlainInterpolatorFinds)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int channels : {1, 2, 3, 6})
        for (int trial = 0; trial < 6; ++trial)
        {
            const int frames = 3000 + 517 * trial;
            std::vector<float> x(static_cast<std::size_t>(frames * channels));
            for (float& v : x)
                v = static_cast<float>(0.05 * unit(engine));
            // Rising bursts of a 45-degree fs/4 tone: each one's crest lies between samples and
            // above all before it.
            double level = 0.2;
            for (int burst = 0; burst < 8; ++burst, level *= 1.09)
            {
                const int at =
                    burst == 7 ? frames - 6 : std::uniform_int_distribution<int>(0, frames - 20)(engine);
                const int c = std::uniform_int_distribution<int>(0, channels - 1)(engine);
                for (int i = 0; i < 6 && at + i < frames; ++i)
                    x[static_cast<std::size_t>((at + i) * channels + c)] =
                        static_cast<float>(level * std::sin(Pi / 2 * i + Pi / 4));
            }
            TLoudnessMeter meter(48000, channels);
            std::size_t done = 0;
            for (std::size_t piece : {700u, 1u, 31u, 33u, 4096u})
            {
                const std::size_t n = std::min<std::size_t>(piece, static_cast<std::size_t>(frames) - done);
                meter.Add(x.data() + done * static_cast<std::size_t>(channels), n);
                done += n;
            }
            meter.Add(x.data() + done * static_cast<std::size_t>(channels),
                      static_cast<std::size_t>(frames) - done);
            const double expected = PlainTruePeak(x, channels);
            EXPECT_NEAR(meter.TruePeak(), expected, expected * 1e-6)
                << channels << " channels, trial " << trial;
        }
}

// ---------------------------------------------------------------------------------------------
// Tech 3342 loudness-range cases

struct TRangeCase
{
    const char* Name;
    std::vector<TSegment> Segments;
    double Range;
};

void PrintTo(const TRangeCase& c, std::ostream* out)
{
    *out << c.Name;
}

const TRangeCase RangeCases[] = {
    {"Case1", {{20, -20}, {20, -30}}, 10},
    {"Case2", {{20, -20}, {20, -15}}, 5},
    {"Case3", {{20, -40}, {20, -20}}, 20},
    {"Case4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15},
};

class Tech3342 : public ::testing::TestWithParam<std::tuple<TRangeCase, int>>
{
};

TEST_P(Tech3342, ReadsTheExpectedRange)
{
    const TRangeCase& c = std::get<0>(GetParam());
    const int rate = std::get<1>(GetParam());
    const TReadings r = Measure(rate, 2, Tone(rate, c.Segments));
    EXPECT_NEAR(r.Result.Range, c.Range, 1.0);
    std::cout << "[ figures  ] Tech 3342 " << c.Name << " " << rate << " Hz: LRA " << r.Result.Range
              << " LU (expected " << c.Range << ")\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, Tech3342,
                         ::testing::Combine(::testing::ValuesIn(RangeCases), ::testing::Values(44100, 48000)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).Name) + "_" +
                                    std::to_string(std::get<1>(p.param));
                         });

// ---------------------------------------------------------------------------------------------
// Gating, readings before their window is full, pieces of any size

// Ten loud seconds and fifty quiet ones (above the absolute gate): the relative gate keeps the
// quiet part out, so the file reads as its loud part; an ungated power mean would read -27.7.
TEST(LoudnessGate, ALongQuietPartDoesNotPullTheLevelDown)
{
    const double ungated = LoudnessOfMeanSquare(
        (10 * std::pow(10.0, (-20 + 0.691) / 10) + 50 * std::pow(10.0, (-45 + 0.691) / 10)) / 60);
    const TReadings r = Measure(48000, 2, Tone(48000, {{10, -20}, {50, -45}}));
    EXPECT_NEAR(r.Result.Integrated, -20.0, 0.1);
    EXPECT_LT(ungated, -27.0);
}

// Everything below -70 LUFS: no integrated loudness, so normalisation leaves the file alone
// instead of lifting hiss by 50 dB.
TEST(LoudnessGate, BelowTheAbsoluteGateThereIsNoLevel)
{
    const TReadings r = Measure(48000, 2, Tone(48000, {{5, -75}}));
    EXPECT_TRUE(std::isinf(r.Result.Integrated) && r.Result.Integrated < 0);
    const TNormalisationGain g = NormalisationGain(r.Result.Integrated, r.Result.TruePeak, -16, -1);
    EXPECT_EQ(g.Gain, 1.0);
}

TEST(LoudnessMeter, ReadingsWaitForTheirWindow)
{
    TLoudnessMeter meter(48000, 2);
    const std::vector<float> tone = Tone(48000, {{3, -23}});
    meter.Add(tone.data(), 19199); // one frame short of 400 ms
    EXPECT_TRUE(std::isinf(meter.Momentary()));
    EXPECT_TRUE(std::isinf(meter.Integrated()));
    meter.Add(tone.data() + 2 * 19199, 1);
    EXPECT_NEAR(meter.Momentary(), -23.0, 0.2);
    EXPECT_TRUE(std::isinf(meter.ShortTerm()));
    meter.Add(tone.data() + 2 * 19200, 144000 - 19200);
    EXPECT_NEAR(meter.ShortTerm(), -23.0, 0.1);
    EXPECT_EQ(meter.Frames(), 144000u);
}

TEST(LoudnessMeter, SilenceReadsNothing)
{
    TLoudnessMeter meter(48000, 2);
    const std::vector<float> silence(2 * 96000, 0.0f);
    meter.Add(silence.data(), 96000);
    const TLoudnessResult r = meter.Result();
    EXPECT_TRUE(std::isinf(r.Integrated));
    EXPECT_EQ(r.Range, 0.0);
    EXPECT_EQ(r.TruePeakLinear, 0.0);
    EXPECT_TRUE(std::isinf(r.TruePeak));
}

// The chunking inside the meter (true-peak history, 100 ms steps across calls) must not show:
// pieces of any size read the same as one call.
TEST(LoudnessMeter, PiecesOfAnySizeReadTheSame)
{
    const int rate = 44100;
    std::vector<float> x = FadedSine(rate, rate / 4.0, 0.5, 45, 4.0);
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (float& v : x)
        v += noise(engine);
    const std::size_t frames = x.size() / 2;
    TLoudnessMeter whole(rate, 2);
    whole.Add(x.data(), frames);
    const TLoudnessResult expected = whole.Result();
    for (std::size_t piece : {1u, 11u, 13u, 511u, 513u, 4410u, 100000u})
    {
        TLoudnessMeter meter(rate, 2);
        for (std::size_t at = 0; at < frames; at += piece)
            meter.Add(x.data() + 2 * at, std::min(piece, frames - at));
        const TLoudnessResult r = meter.Result();
        EXPECT_NEAR(r.Integrated, expected.Integrated, 1e-9) << piece;
        EXPECT_NEAR(r.Range, expected.Range, 1e-9) << piece;
        EXPECT_NEAR(r.MaxMomentary, expected.MaxMomentary, 1e-9) << piece;
        EXPECT_EQ(r.TruePeakLinear, expected.TruePeakLinear) << piece;
        EXPECT_EQ(r.SamplePeakLinear, expected.SamplePeakLinear) << piece;
    }
}

// An odd channel count runs a padded lane: the padding must not count, every real channel must.
TEST(LoudnessMeter, EachChannelCountsWithItsWeight)
{
    const int rate = 48000;
    // One channel carrying a -23 dBFS tone reads 3 dB below the same tone on two channels.
    for (int channels : {1, 2, 3, 5})
        for (int loud = 0; loud < channels; ++loud)
        {
            std::vector<double> levels(static_cast<std::size_t>(channels), -200.0);
            levels[static_cast<std::size_t>(loud)] = 0.0;
            const TReadings r = Measure(rate, channels, Tone(rate, {{5, -23}}, levels));
            const double weightDb = channels == 5 && loud >= 3 ? 10 * std::log10(1.41) : 0.0;
            EXPECT_NEAR(r.Result.Integrated, -26.01 + weightDb, 0.1)
                << channels << " channels, loud " << loud;
            EXPECT_NEAR(r.Result.SamplePeak, -23.0, 0.01);
        }
    // 5.1: the LFE (fourth channel) is left out of the loudness but not of the peak.
    std::vector<double> lfe = {-200, -200, -200, 0, -200, -200};
    const TReadings r = Measure(rate, 6, Tone(rate, {{5, -10}}, lfe));
    EXPECT_TRUE(std::isinf(r.Result.Integrated));
    EXPECT_NEAR(r.Result.SamplePeak, -10.0, 0.01);
}

TEST(LoudnessMeter, RefusesWhatItCannotMeasure)
{
    EXPECT_THROW(TLoudnessMeter(7999, 2), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(768001, 2), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, 0), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, 33), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, std::vector<double>{}), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, std::vector<double>{1.0, -1.0}), std::invalid_argument);
    EXPECT_THROW(TLoudnessMeter(48000, std::vector<double>{1.0, NoValue}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Against ffmpeg's ebur128 filter: generated signals written as float WAV files

// A private directory, removed with everything in it.
class TTempDir
{
public:
    TTempDir()
    {
        std::string pattern = TempDirectory() + "sonvexa-loudness-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern + "/";
    }
    ~TTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

void Put(std::ofstream& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// WAVE_FORMAT_EXTENSIBLE with 32-bit float samples and the usual channel mask for the count.
void WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples)
{
    const std::uint32_t mask = channels == 6 ? 0x3f : channels == 5 ? 0x37 : channels == 1 ? 0x4 : 0x3;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    Put(out, 4 + 8 + 40 + 8 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    Put(out, 40, 4);
    Put(out, 0xfffe, 2);
    Put(out, static_cast<std::uint32_t>(channels), 2);
    Put(out, static_cast<std::uint32_t>(rate), 4);
    Put(out, static_cast<std::uint32_t>(rate * channels * 4), 4);
    Put(out, static_cast<std::uint32_t>(channels * 4), 2);
    Put(out, 32, 2);
    Put(out, 22, 2);
    Put(out, 32, 2);
    Put(out, mask, 4);
    const unsigned char floatFormat[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    out.write(reinterpret_cast<const char*>(floatFormat), 16);
    out.write("data", 4);
    Put(out, dataBytes, 4);
    for (float v : samples)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put(out, bits, 4);
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

struct TFFmpegSummary
{
    double Integrated = NoValue, Range = NoValue, TruePeak = NoValue;
};

// Runs ffmpeg's ebur128 filter over a file and reads its summary (one decimal per figure).
TFFmpegSummary FFmpegEbur128(const std::string& path)
{
    TProcess ffmpeg;
    ffmpeg.Executable = FindFFmpeg();
    if (ffmpeg.Executable.empty())
        throw std::runtime_error("ffmpeg is not beside the test program");
    ffmpeg.Parameters = {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true:framelog=verbose",
                         "-f",           "null",     "-"};
    ffmpeg.Execute();
    std::string output;
    char buffer[4096];
    for (int waited = 0; !ffmpeg.OutputClosed() && waited < 1200; ++waited)
        output.append(buffer, ffmpeg.Read(buffer, sizeof buffer, 100));
    if (!ffmpeg.OutputClosed())
        ffmpeg.Terminate();
    if (ffmpeg.WaitOnExit() != 0)
        throw std::runtime_error("ffmpeg failed:\n" + output);
    TFFmpegSummary s;
    const std::vector<std::string> lines = SplitLines(output.substr(output.rfind("Summary:")));
    auto value = [&](const std::string& label, double& to)
    {
        for (const std::string& line : lines)
        {
            const std::size_t at = line.find(label);
            if (at == std::string::npos)
                continue;
            std::string text = line.substr(at + label.size());
            text = text.substr(0, text.find_last_of(' '));
            to = text.find("inf") != std::string::npos ? -std::numeric_limits<double>::infinity()
                                                       : StrToFloat(text);
            return;
        }
    };
    value(" I:", s.Integrated);
    value(" LRA:", s.Range);
    value(" Peak:", s.TruePeak);
    return s;
}

// A stereo signal: fn(frame, seconds, left, right).
template <typename Fn> std::vector<float> Generate(int rate, int channels, double seconds, Fn fn)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t n = 0; n < frames; ++n)
        fn(static_cast<double>(n) / rate, out.data() + n * static_cast<std::size_t>(channels));
    return out;
}

double Sin(double hz, double t)
{
    return std::sin(2.0 * Pi * hz * t);
}

// A film-like 5.1 mix (music on the fronts, speech-like bursts of band-limited noise on the centre
// with pauses, low rumble on the LFE, wide ambience on the surrounds, one loud stretch and one
// quiet one), folded to stereo by summing with the usual -3 dB for centre and surrounds.
std::vector<float> FilmMixFolded(int rate)
{
    std::mt19937 engine(21);
    std::normal_distribution<double> gauss(0.0, 1.0);
    double c1 = 0, c2 = 0, s1 = 0, s2 = 0; // one-pole filters shaping the noises
    return Generate(rate, 2, 40.0,
                    [&](double t, float* out)
                    {
                        const double scene = t < 12 ? 1.0 : t < 20 ? 3.0 : t < 30 ? 0.15 : 0.8;
                        const double speaking = std::fmod(t, 2.0) < 1.4 ? 1.0 : 0.02;
                        c1 += 0.25 * (gauss(engine) - c1);
                        c2 += 0.25 * (c1 - c2);
                        s1 += 0.05 * (gauss(engine) - s1);
                        s2 += 0.05 * (gauss(engine) - s2);
                        const double syllable = 0.6 + 0.4 * Sin(4.0, t);
                        const double centre = 0.25 * speaking * syllable * c2;
                        const double left =
                            scene * (0.05 * Sin(220, t) + 0.03 * Sin(330, t) + 0.02 * Sin(2750, t));
                        const double right =
                            scene * (0.05 * Sin(277, t) + 0.03 * Sin(415, t) + 0.02 * Sin(3100, t));
                        const double lfe = scene * 0.1 * Sin(45, t);
                        const double ls = 0.08 * s1, rs = 0.08 * s2;
                        const double g = 0.70710678;
                        out[0] = static_cast<float>(left + g * centre + g * ls + g * lfe);
                        out[1] = static_cast<float>(right + g * centre + g * rs + g * lfe);
                    });
}

// Noise shaped like programme material: flat to about 2 kHz, then falling 12 dB per octave.
std::vector<float> ProgrammeNoise(
    int rate, double seconds, double level, unsigned seed,
    const std::function<double(double)>& envelope = [](double) { return 1.0; })
{
    std::mt19937 engine(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double a = 1.0 - std::exp(-2.0 * Pi * 2000.0 / rate);
    double l1 = 0, l2 = 0, r1 = 0, r2 = 0;
    return Generate(rate, 2, seconds,
                    [&](double t, float* o)
                    {
                        l1 += a * (gauss(engine) - l1);
                        l2 += a * (l1 - l2);
                        r1 += a * (gauss(engine) - r1);
                        r2 += a * (r1 - r2);
                        o[0] = static_cast<float>(level * envelope(t) * l2);
                        o[1] = static_cast<float>(level * envelope(t) * r2);
                    });
}

std::vector<float> WhiteNoise(int rate, double seconds, double level, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> d(-level, level);
    return Generate(rate, 2, seconds,
                    [&](double, float* o)
                    {
                        o[0] = static_cast<float>(d(engine));
                        o[1] = static_cast<float>(d(engine));
                    });
}

struct TFFmpegCase
{
    const char* Name;
    int Rate;
    int Channels;
    std::function<std::vector<float>(int rate)> Make;
    // ffmpeg's true peak (an upsampler to 192 kHz) reads tones above about 10 kHz 0.5 to 0.7 dB
    // high and full-band noise low; where such content makes the peak, the true peak is compared
    // with the exact crest instead (NaN: not known).
    bool CompareTruePeak = true;
    double ExactTruePeak = NoValue;
};

void PrintTo(const TFFmpegCase& c, std::ostream* out)
{
    *out << c.Name;
}

const TFFmpegCase FFmpegCases[] = {
    {"ProgrammeNoise", 48000, 2, [](int rate) { return ProgrammeNoise(rate, 20, 0.5, 1); }},
    {"ProgrammeNoise44k", 44100, 2, [](int rate) { return ProgrammeNoise(rate, 20, 0.8, 2); }},
    // Peaks made by content up to 24 kHz: integrated only.
    {"FullBandWhiteNoise", 48000, 2, [](int rate) { return WhiteNoise(rate, 20, 0.3, 1); }, false},
    {"ToneMix", 48000, 2,
     [](int rate)
     {
         return Generate(
             rate, 2, 20.0,
             [&](double t, float* o)
             {
                 o[0] = static_cast<float>(0.3 * Sin(100, t) + 0.2 * Sin(1000, t) + 0.1 * Sin(5000, t));
                 o[1] = static_cast<float>(0.25 * Sin(440, t) + 0.15 * Sin(12345, t) + 0.05 * Sin(60, t));
             });
     }},
    // Inter-sample peaks: the samples of a 12 kHz tone at 45 degrees miss its crest (0.9 = -0.915
    // dBTP) by 3 dB.
    {"InterSamplePeaks", 48000, 2,
     [](int rate)
     {
         return Generate(rate, 2, 20.0,
                         [&](double t, float* o)
                         {
                             o[0] = static_cast<float>(0.9 * std::sin(2 * Pi * 12000 * t + Pi / 4));
                             o[1] = static_cast<float>(0.3 * Sin(997, t) +
                                                       0.5 * std::sin(2 * Pi * 16000 * t + 0.3));
                         });
     },
     false, 20 * std::log10(0.9)},
    {"FilmMixFoldedToStereo", 48000, 2, FilmMixFolded},
    {"FilmMixFoldedToStereo44k", 44100, 2, FilmMixFolded},
    // Ten loud seconds, thirty quiet ones: the gates decide the reading.
    {"LongQuietPart", 48000, 2,
     [](int rate) { return ProgrammeNoise(rate, 40, 0.5, 3, [](double t) { return t < 10 ? 1.0 : 0.01; }); }},
    // The channel weights: centre, LFE and surrounds in ffmpeg's 5.1 order.
    {"Surround51", 48000, 6,
     [](int rate)
     {
         std::mt19937 engine(4);
         std::uniform_real_distribution<double> d(-1.0, 1.0);
         return Generate(rate, 6, 20.0,
                         [&](double t, float* o)
                         {
                             o[0] = static_cast<float>(0.1 * d(engine));
                             o[1] = static_cast<float>(0.1 * Sin(500, t));
                             o[2] = static_cast<float>(0.2 * d(engine));
                             o[3] = static_cast<float>(0.8 * Sin(50, t));
                             o[4] = static_cast<float>(0.15 * d(engine));
                             o[5] = static_cast<float>(0.05 * d(engine));
                         });
     }},
};

class AgainstFFmpeg : public ::testing::TestWithParam<TFFmpegCase>
{
};

TEST_P(AgainstFFmpeg, IntegratedWithinATenthAndTruePeakWithinTwoTenths)
{
    const TFFmpegCase& c = GetParam();
    const std::vector<float> samples = c.Make(c.Rate);
    TTempDir dir;
    const std::string wav = dir.Path + "signal.wav";
    WriteFloatWav(wav, c.Rate, c.Channels, samples);
    const TFFmpegSummary theirs = FFmpegEbur128(wav);

    TLoudnessMeter meter(c.Rate, c.Channels);
    meter.Add(samples.data(), samples.size() / static_cast<std::size_t>(c.Channels));
    const TLoudnessResult ours = meter.Result();
    EXPECT_NEAR(ours.Integrated, theirs.Integrated, 0.1);
    if (c.CompareTruePeak)
    {
        EXPECT_NEAR(ours.TruePeak, theirs.TruePeak, 0.2);
    }
    if (!std::isnan(c.ExactTruePeak))
    {
        EXPECT_LE(ours.TruePeak, c.ExactTruePeak + 0.2);
        EXPECT_GE(ours.TruePeak, c.ExactTruePeak - 0.4);
    }
    EXPECT_NEAR(ours.Range, theirs.Range, 1.0);
    std::cout << "[ figures  ] vs ffmpeg " << c.Name << ": I " << ours.Integrated << " / "
              << theirs.Integrated << " LUFS, TP " << ours.TruePeak << " / " << theirs.TruePeak
              << " dBTP (sample peak " << ours.SamplePeak << "), LRA " << ours.Range << " / " << theirs.Range
              << " LU\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, AgainstFFmpeg, ::testing::ValuesIn(FFmpegCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// ---------------------------------------------------------------------------------------------
// The gain decision and the tags

struct TGainCase
{
    const char* Name;
    double Integrated, TruePeak, Target, Ceiling;
    double GainDb;
    bool LimitedByPeak;
};

void PrintTo(const TGainCase& c, std::ostream* out)
{
    *out << c.Name;
}

const TGainCase GainCases[] = {
    {"TargetDecides", -23, -10, -16, -1, 7, false},
    {"CeilingDecides", -20, -2, -16, -1, 1, true},
    {"CeilingBelowTheCurrentPeak", -12, 0.5, -16, -1, -4, false},
    {"CeilingCutsBelowUnity", -14, 0.8, -14, -1, -1.8, true},
    {"SilentPeakLeavesTheTarget", -30, -std::numeric_limits<double>::infinity(), -16, -1, 14, false},
};

class NormalisationGainCases : public ::testing::TestWithParam<TGainCase>
{
};

TEST_P(NormalisationGainCases, TheLowerOfTargetAndCeiling)
{
    const TGainCase& c = GetParam();
    const TNormalisationGain g = NormalisationGain(c.Integrated, c.TruePeak, c.Target, c.Ceiling);
    EXPECT_NEAR(20 * std::log10(g.Gain), c.GainDb, 1e-9);
    EXPECT_EQ(g.LimitedByPeak, c.LimitedByPeak);
    EXPECT_NEAR(g.TargetGainDb, c.Target - c.Integrated, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalisationGainCases, ::testing::ValuesIn(GainCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// A normalised file measures at the target, or at the ceiling when that holds it back.
TEST(NormalisationGain, AppliedToTheSignalReachesTargetOrCeiling)
{
    const int rate = 48000;
    std::vector<float> x = FilmMixFolded(rate);
    TLoudnessMeter before(rate, 2);
    before.Add(x.data(), x.size() / 2);
    const TLoudnessResult r = before.Result();
    for (double target : {-16.0, -23.0})
    {
        const TNormalisationGain g = NormalisationGain(r.Integrated, r.TruePeak, target, -1.0);
        std::vector<float> y = x;
        for (float& v : y)
            v = static_cast<float>(v * g.Gain);
        TLoudnessMeter after(rate, 2);
        after.Add(y.data(), y.size() / 2);
        const TLoudnessResult a = after.Result();
        if (g.LimitedByPeak)
        {
            EXPECT_NEAR(a.TruePeak, -1.0, 0.001) << target;
        }
        else
        {
            EXPECT_NEAR(a.Integrated, target, 0.001) << target;
        }
        EXPECT_LE(a.TruePeak, -1.0 + 0.001) << target;
    }
}

TEST(GainTags, ReplayGainAndR128Texts)
{
    EXPECT_EQ(ReplayGainTrackGain(-11.48), "-6.52 dB");
    EXPECT_EQ(ReplayGainTrackGain(-21.1), "3.10 dB");
    EXPECT_EQ(ReplayGainTrackGain(-17.999), "0.00 dB"); // no "-0.00"
    EXPECT_EQ(ReplayGainTrackGain(-18.001), "0.00 dB");
    EXPECT_EQ(ReplayGainTrackGain(-std::numeric_limits<double>::infinity()), "0.00 dB");
    EXPECT_EQ(ReplayGainTrackPeak(0.98883124), "0.988831");
    EXPECT_EQ(ReplayGainTrackPeak(1.2589254), "1.258925");
    EXPECT_EQ(ReplayGainTrackPeak(0.0), "0.000000");
    EXPECT_EQ(R128TrackGainQ78(-23.0), 0);
    EXPECT_EQ(R128TrackGainQ78(-16.0), -1792);         // -7 dB
    EXPECT_EQ(R128TrackGainQ78(-29.5), 1664);          // +6.5 dB
    EXPECT_EQ(R128TrackGainQ78(-23.0 - 1.0 / 512), 1); // half a step rounds away from zero
    EXPECT_EQ(R128TrackGainQ78(-200.0), 32767);
    EXPECT_EQ(R128TrackGainQ78(200.0), -32768);
    EXPECT_EQ(R128TrackGain(-16.0), "-1792");
    EXPECT_EQ(R128TrackGain(-std::numeric_limits<double>::infinity()), "0");
}

// The tags go into files: a comma locale must not turn "-6.52" into "-6,52".
class GainTagsLocale : public test::TLocaleTest
{
};

TEST_P(GainTagsLocale, KeepThePoint)
{
    EXPECT_EQ(ReplayGainTrackGain(-11.48), "-6.52 dB");
    EXPECT_EQ(ReplayGainTrackPeak(0.98883124), "0.988831");
}

INSTANTIATE_TEST_SUITE_P(Locales, GainTagsLocale, ::testing::Values("de_DE.UTF-8", "fr_FR.UTF-8"),
                         test::LocaleName);

} // namespace
} // namespace sonvexa
