// Sources of seven and eight channels on both roads and in every mode, checked by listening to the
// result: each input channel carries its own two tones (one low, one above 6 kHz), made with ffmpeg
// at test time, and the tones are measured in the result's ears (amplitude and phase of each
// frequency over a whole number of its periods). Nothing is compared with the code's own output.
#include "convert/StreamRoad.h"
#include "convert/WideRender.h"
#include "convert/support/JobFixtures.h"

#include "platform/Paths.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

constexpr int Rate = 48000;
constexpr double Pi = 3.14159265358979323846;

// One channel's tones in the fixtures: a low one (where the head model's delays are read; below
// 340 Hz, so even the side delay with its filter stays within half a period) and a high one (where
// the pinna's shading of a back speaker shows). LFE has no high tone.
struct TTones
{
    TSpeaker Speaker;
    int Low, High;
};
const std::vector<TTones> AllTones = {
    {TSpeaker::FrontLeft, 150, 7000},        {TSpeaker::FrontRight, 170, 7300},
    {TSpeaker::Centre, 190, 7600},           {TSpeaker::LowFrequency, 60, 0},
    {TSpeaker::BackLeft, 210, 7900},         {TSpeaker::BackRight, 230, 8200},
    {TSpeaker::SideLeft, 250, 8500},         {TSpeaker::SideRight, 270, 8800},
    {TSpeaker::BackCentre, 290, 9100},       {TSpeaker::FrontLeftCentre, 310, 9400},
    {TSpeaker::FrontRightCentre, 330, 9700},
};

const TTones& TonesOf(TSpeaker s)
{
    for (const TTones& t : AllTones)
        if (t.Speaker == s)
            return t;
    throw std::logic_error("no tones");
}

// aevalsrc expressions, one per channel of `layout`.
std::string Expressions(const TWideLayout& layout)
{
    std::string text;
    for (const TSpeaker s : layout.Speakers)
    {
        const TTones& t = TonesOf(s);
        std::string e = "0.08*sin(2*PI*" + std::to_string(t.Low) + "*t)";
        if (t.High > 0)
            e += "+0.08*sin(2*PI*" + std::to_string(t.High) + "*t)";
        text += (text.empty() ? "" : "|") + e;
    }
    return text;
}

// The complex amplitude of `freq` in one ear over one second from frame `from`: a whole number of
// periods of every integer frequency, so the other tones do not leak in.
std::complex<double> ToneIn(const TWav16& wav, int ear, int freq, std::size_t from)
{
    std::complex<double> sum = 0.0;
    const std::size_t n = static_cast<std::size_t>(wav.Rate);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = wav.Samples[(from + i) * 2 + static_cast<std::size_t>(ear)];
        sum += x * std::polar(1.0, -2.0 * Pi * freq * static_cast<double>(i) / wav.Rate);
    }
    return sum * (2.0 / static_cast<double>(n));
}

struct TEars
{
    std::complex<double> L, R;
    double LevelDb() const { return 20.0 * std::log10(std::abs(L) / std::abs(R)); } // left over right
    // Seconds by which the right ear lags the left at `freq` (negative: the left lags).
    double LagOfRight(int freq) const
    {
        double phase = std::arg(L) - std::arg(R);
        while (phase > Pi)
            phase -= 2 * Pi;
        while (phase < -Pi)
            phase += 2 * Pi;
        return phase / (2 * Pi * freq);
    }
};

TEars Measure(const TWav16& wav, int freq)
{
    const std::size_t from = wav.Frames() / 4;
    return {ToneIn(wav, 0, freq, from), ToneIn(wav, 1, freq, from)};
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

bool IsLeft(TSpeaker s)
{
    return s == TSpeaker::FrontLeft || s == TSpeaker::SideLeft || s == TSpeaker::BackLeft ||
           s == TSpeaker::FrontLeftCentre;
}
bool IsRight(TSpeaker s)
{
    return s == TSpeaker::FrontRight || s == TSpeaker::SideRight || s == TSpeaker::BackRight ||
           s == TSpeaker::FrontRightCentre;
}
bool IsBack(TSpeaker s)
{
    return s == TSpeaker::BackLeft || s == TSpeaker::BackRight || s == TSpeaker::BackCentre;
}

struct TWideCase
{
    std::string Kind;   // "hp", "speaker", "sofa"
    std::string Layout; // ffmpeg's name
    std::string Codec;  // "flac", "wav", "w64", "opus", "aac"
    bool Streamed;
};

std::string WideCaseName(const ::testing::TestParamInfo<TWideCase>& info)
{
    std::string name = info.param.Kind + "_" + info.param.Layout + "_" + info.param.Codec +
                       (info.param.Streamed ? "_streamed" : "_staged");
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

std::vector<std::string> CodecArgs(const std::string& codec)
{
    if (codec == "opus")
        return {"-c:a", "libopus", "-b:a", "512k"};
    if (codec == "aac")
        return {"-c:a", "aac", "-b:a", "512k"};
    if (codec == "flac")
        return {"-c:a", "flac"};
    return {"-c:a", "pcm_s24le"};
}

std::string Extension(const std::string& codec)
{
    return codec == "aac" ? ".m4a" : "." + codec;
}

class WideSources : public ::testing::TestWithParam<TWideCase>
{
protected:
    void SetUp() override { CurrentSofaFile = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"; }
    void TearDown() override
    {
        CurrentSofaFile.clear();
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
    }

    // Converts a fixture of `c` to a WAV and reads it; ErrorCode 0 expected.
    TWav16 Convert(const TWideCase& c)
    {
        const TWideLayout* layout = FindWideLayout(c.Layout);
        const std::string source = Dir.File("tones" + Extension(c.Codec));
        MakeSource(source, Expressions(*layout), c.Layout, Rate, 2.0, CodecArgs(c.Codec));
        Mp3TagRecord tags;
        EXPECT_TRUE(ProbeMediaFile(source, tags, false, false));
        EXPECT_EQ(tags.Layout, c.Layout);
        const std::string output = Dir.File("result.wav");
        const EConvertMode mode = c.Kind == "speaker" ? EConvertMode::Speaker
                                  : c.Kind == "sofa"  ? EConvertMode::Sofa
                                                      : EConvertMode::Headphone;
        TConversionJob job(Host, mode, source, output,
                           c.Streamed ? SettingsFor(HRTF, tags, "standard", false)
                                      : StageSettings(HRTF, false, false, tags, "standard"));
        job.Execute();
        const std::int32_t code = job.ErrorCode();
        EXPECT_EQ(code, 0);
        return ReadWav16(output);
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

// Lossy codecs move levels a little; the lossless ones are held closer.
double Slack(const TWideCase& c)
{
    return c.Codec == "opus" || c.Codec == "aac" ? 1.5 : 0.3;
}

void CheckHeadphones(const TWideCase& c, const TWideLayout& layout, const TWav16& wav)
{
    const double front = static_cast<double>(DefaultHRTF().DelayFront);
    for (const TSpeaker s : layout.Speakers)
    {
        const TTones& t = TonesOf(s);
        const TEars low = Measure(wav, t.Low);
        if (IsLeft(s) || IsRight(s))
        {
            // The near ear is louder and earlier: the far one is delayed by the path's delay.
            const double sign = IsLeft(s) ? 1.0 : -1.0;
            EXPECT_GT(sign * low.LevelDb(), 1.0) << t.Low;
            const double lag = sign * low.LagOfRight(t.Low);
            EXPECT_GT(lag, 0.5 * front) << t.Low;
        }
        else
        {
            EXPECT_NEAR(low.LevelDb(), 0.0, 0.1) << t.Low; // centre, LFE, back centre: equal
            EXPECT_NEAR(low.LagOfRight(t.Low), 0.0, 2e-5) << t.Low;
        }
        if (t.High == 0 || IsRight(s))
            continue;
        // The near ear's high tone against its low one: the shading darkens only the back speakers.
        const TEars high = Measure(wav, t.High);
        const double darker = Db(std::abs(high.L) / std::abs(low.L));
        if (IsBack(s))
        {
            EXPECT_NEAR(darker, Db(0.47), Slack(c) + 0.5) << t.High;
        }
        else
        {
            EXPECT_NEAR(darker, 0.0, Slack(c)) << t.High;
        }
    }
    (void)c;
}

void CheckSpeakers(const TWideCase& c, const TWideLayout& layout, const TWav16& wav)
{
    const double fl = std::abs(Measure(wav, TonesOf(TSpeaker::FrontLeft).Low).L);
    for (const TSpeaker s : layout.Speakers)
    {
        const TTones& t = TonesOf(s);
        const TEars low = Measure(wav, t.Low);
        if (IsLeft(s) || IsRight(s))
        {
            const std::complex<double> nearEar = IsLeft(s) ? low.L : low.R;
            const std::complex<double> farEar = IsLeft(s) ? low.R : low.L;
            EXPECT_LT(Db(std::abs(farEar) / std::abs(nearEar)), -40.0) << t.Low; // only its own side
            const bool surround = !(s == TSpeaker::FrontLeft || s == TSpeaker::FrontRight ||
                                    s == TSpeaker::FrontLeftCentre || s == TSpeaker::FrontRightCentre);
            EXPECT_NEAR(Db(std::abs(nearEar) / fl), surround ? -3.01 : 0.0, Slack(c)) << t.Low;
        }
        else
            EXPECT_NEAR(low.LevelDb(), 0.0, 0.1) << t.Low;
    }
}

void CheckSofalizer(const TWideLayout& layout, const TWav16& wav)
{
    for (const TSpeaker s : layout.Speakers)
    {
        if (!IsLeft(s) && !IsRight(s))
            continue;
        const TTones& t = TonesOf(s);
        // Every speaker stands where its channel says: a left one reaches the left ear first and
        // louder (the measured head has notches at some high frequencies, so the low tone decides).
        const double sign = IsLeft(s) ? 1.0 : -1.0;
        const TEars low = Measure(wav, t.Low);
        EXPECT_GT(sign * low.LagOfRight(t.Low), 1e-4) << t.Low;
        EXPECT_GT(sign * low.LevelDb(), 0.5) << t.Low;
    }
}

TEST_P(WideSources, EachChannelsTonesReachTheEarsWhereTheyShould)
{
    const TWideCase& c = GetParam();
    const TWideLayout* layout = FindWideLayout(c.Layout);
    ASSERT_NE(layout, nullptr);
    const TWav16 wav = Convert(c);
    ASSERT_TRUE(wav.Valid);
    ASSERT_EQ(wav.Channels, 2);
    ASSERT_GE(wav.Frames(), static_cast<std::size_t>(Rate) * 3 / 2);
    if (c.Kind == "hp")
        CheckHeadphones(c, *layout, wav);
    else if (c.Kind == "speaker")
        CheckSpeakers(c, *layout, wav);
    else
        CheckSofalizer(*layout, wav);
}

std::vector<TWideCase> WideCases()
{
    std::vector<TWideCase> cases;
    for (const bool streamed : {true, false})
    {
        for (const char* layout : {"7.1", "6.1", "6.1(back)", "7.0", "7.1(wide)", "7.1(wide-side)"})
            cases.push_back({"hp", layout, "flac", streamed});
        for (const char* codec : {"wav", "w64", "opus", "aac"})
            cases.push_back({"hp", "7.1", codec, streamed});
        for (const char* layout : {"7.1", "6.1", "6.1(back)"})
            cases.push_back({"speaker", layout, "flac", streamed});
        for (const char* layout : {"7.1", "6.1"})
            cases.push_back({"sofa", layout, "flac", streamed});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LayoutsModesAndRoads, WideSources, ::testing::ValuesIn(WideCases()), WideCaseName);

// The figures of the head model against the measured head (the MIT KEMAR SOFA file through the
// sofalizer) for the left front, side and back speaker of a 7.1 source: the level difference
// between the ears at a low and a high tone, the time difference at the low tone, and how much
// darker (high against low tone) the near ear hears the speaker than it hears the side speaker.
class WideFigures : public WideSources
{
};

TEST_F(WideFigures, PrintsTheInterauralDifferencesOfFrontSideAndBack)
{
    const TWav16 model = Convert({"hp", "7.1", "flac", true});
    const TWav16 kemar = Convert({"sofa", "7.1", "flac", true});
    ASSERT_TRUE(model.Valid && kemar.Valid);
    auto darkness = [](const TWav16& wav, TSpeaker s)
    {
        const TTones& t = TonesOf(s);
        return Db(std::abs(Measure(wav, t.High).L) / std::abs(Measure(wav, t.Low).L));
    };
    for (const auto& [name, wav] :
         {std::pair<const char*, const TWav16*>{"model", &model}, {"kemar", &kemar}})
        for (const TSpeaker s : {TSpeaker::FrontLeft, TSpeaker::SideLeft, TSpeaker::BackLeft})
        {
            const TTones& t = TonesOf(s);
            const TEars low = Measure(*wav, t.Low), high = Measure(*wav, t.High);
            std::cout << "[figures] " << name << " "
                      << (s == TSpeaker::FrontLeft  ? "front"
                          : s == TSpeaker::SideLeft ? "side "
                                                    : "back ")
                      << " ILD " << t.Low << " Hz " << low.LevelDb() << " dB, ILD " << t.High << " Hz "
                      << high.LevelDb() << " dB, ITD " << low.LagOfRight(t.Low) * 1e6
                      << " us, near ear darker than the side speaker's by "
                      << darkness(*wav, TSpeaker::SideLeft) - darkness(*wav, s) << " dB\n";
        }
    // The model's back speaker: darker at the near ear than the side one, as the measured head.
    EXPECT_GT(darkness(model, TSpeaker::SideLeft) - darkness(model, TSpeaker::BackLeft), 5.0);
}

// A decoded stream's WAV mask names its layout (read when a file has several audio streams).
TEST(WidePieces, WavMasksNameTheLayouts)
{
    EXPECT_EQ(FindWideLayoutByMask(0x63F), FindWideLayout("7.1"));
    EXPECT_EQ(FindWideLayoutByMask(0x70F), FindWideLayout("6.1"));
    EXPECT_EQ(FindWideLayoutByMask(0x13F), FindWideLayout("6.1(back)"));
    EXPECT_EQ(FindWideLayoutByMask(0x637), FindWideLayout("7.0"));
    EXPECT_EQ(FindWideLayoutByMask(0xFF), FindWideLayout("7.1(wide)"));
    EXPECT_EQ(FindWideLayoutByMask(0x6CF), FindWideLayout("7.1(wide-side)"));
    EXPECT_EQ(FindWideLayoutByMask(0x737), nullptr); // octagonal
    EXPECT_EQ(FindWideLayoutByMask(0), nullptr);
}

TEST(WidePieces, SofalizerPositionsGoByChannelIndex)
{
    EXPECT_EQ(SofalizerSpeakers(*FindWideLayout("7.1")), "0 30|1 330|2 0|4 150|5 210|6 90|7 270");
    EXPECT_EQ(SofalizerSpeakers(*FindWideLayout("6.1")), "0 30|1 330|2 0|4 180|5 90|6 270");
    EXPECT_EQ(SofalizerSpeakers(*FindWideLayout("7.1(wide)")), "0 30|1 330|2 0|4 150|5 210|6 15|7 345");
    EXPECT_EQ(WideStreamFilter(EConvertMode::Sofa, *FindWideLayout("7.1"), "48000", "sofalizer=sofa=x"),
              "aresample=48000,aformat=sample_fmts=flt,aformat=channel_layouts=7.1,asetnsamples=n=128:p=0,"
              "sofalizer=sofa=x:speakers=0 30|1 330|2 0|4 150|5 210|6 90|7 270");
    EXPECT_EQ(WideStreamFilter(EConvertMode::Headphone, *FindWideLayout("6.1(back)"), "44100", ""),
              "aresample=44100,aformat=sample_fmts=flt,aformat=channel_layouts=6.1(back)");
}

} // namespace
} // namespace sonvexa
