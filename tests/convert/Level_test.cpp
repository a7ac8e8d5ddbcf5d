// The result's level: the gain decision and its texts as pure functions, and whole jobs on both
// roads measured afterwards by ffmpeg's own ebur128 meter.
#include "convert/ConversionJob.h"
#include "convert/Level.h"
#include "convert/LevelMemory.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/JobFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

using namespace sonvexa;
using namespace sonvexa::test;

namespace
{

// The SOFA file used by the whole-job tests; LevelJob makes it the current one for each test and
// clears it afterwards.
const char* const SofaFile = "/usr/share/libmysofa/default.sofa";
// One dither key for every whole-job run, so two runs on the same input can be compared byte for
// byte.
constexpr std::uint64_t FixedKey = 0x5eed1e7e1;

// Interleaved stereo: a sine of `amplitude` for `seconds`, and a click of `click` at 0.5 s.
std::vector<float> Tone(double amplitude, double seconds, float click = 0.0f, int rate = 48000)
{
    // Both channels carry the same 1 kHz sine at `amplitude`.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> v(2 * frames);
    for (std::size_t n = 0; n < frames; ++n)
        v[2 * n] = v[2 * n + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * n / rate));
    // Index `rate` in the interleaved vector is frame rate/2, channel 0, so the click lands at 0.5
    // s in the left channel only. The check frames > rate/2 keeps that index inside the 2 × frames
    // samples.
    if (click != 0.0f && frames > static_cast<std::size_t>(rate / 2))
        v[static_cast<std::size_t>(rate)] = click;
    return v;
}

// Starts a scan at the given rate and feeds it all the samples in one call.
TLevelScan Scanned(const std::vector<float>& samples, int rate = 48000)
{
    TLevelScan scan;
    scan.Start(rate);
    scan.Add(samples.data(), samples.size());
    return scan;
}

// Loudness mode with the given target and ceiling; every other field keeps its TLevelSettings
// default.
TLevelSettings LoudnessTo(double target, double ceiling = -1.0)
{
    TLevelSettings s;
    s.Loudness = true;
    s.TargetLufs = target;
    s.CeilingDbtp = ceiling;
    return s;
}

// ffmpeg's ebur128 summary of a file: integrated loudness and true peak.
struct TEbuReading
{
    double Integrated = 0, TruePeak = 0;
    bool Valid = false;
};
TEbuReading Ebur128(const std::string& path)
{
    // Runs ffmpeg with the ebur128 filter, true peak on, writing to a null output. FFmpegPath is
    // used when it is set; otherwise ffmpeg is searched for.
    const TRunResult run = RunTool(FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath,
                                   {"-hide_banner", "-nostats", "-i", path, "-af",
                                    "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
    TEbuReading r;
    bool summary = false, haveI = false, haveP = false;
    for (const std::string& line : run.Lines)
    {
        // Once a line containing "Summary:" has been seen, it and every later line count. Earlier
        // lines, from the per-frame log, are ignored.
        summary = summary || line.find("Summary:") != std::string::npos;
        const std::size_t i = line.find("I:"), p = line.find("Peak:");
        if (summary && i != std::string::npos)
            haveI = TryStrToFloat(line.substr(i + 2, line.find("LUFS") - i - 2), r.Integrated);
        if (summary && p != std::string::npos)
            haveP = TryStrToFloat(line.substr(p + 5, line.find("dBFS") - p - 5), r.TruePeak);
    }
    // Valid only when both figures parsed; when several lines match, the last one of each kind
    // wins.
    r.Valid = haveI && haveP;
    return r;
}

// Magnitude of one frequency in one channel of a 16-bit WAV (Goertzel over the whole file).
double ToneLevel(const TWav16& wav, int channel, double frequency)
{
    // The Goertzel recurrence at angular frequency w. The closing formula gives the magnitude from
    // the last two states. The stride of 2 means only stereo files are read correctly.
    const double w = 2 * M_PI * frequency / wav.Rate;
    double s1 = 0, s2 = 0;
    for (std::size_t n = 0; n < wav.Frames(); ++n)
    {
        const double s = wav.Samples[n * 2 + static_cast<std::size_t>(channel)] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
}

} // namespace

// ------------------------------------------------------------------------------------------------
// The decision

TEST(LevelDecision, PeakNormalisationKeepsTheWritersGainExactly)
{
    // 0.013 and 1.7 cover quiet input and input above full scale. In peak mode the gain must equal
    // GainForPeak of the plain peak exactly, hence EQ and not NEAR.
    for (double amplitude : {0.5, 0.013, 1.7})
    {
        const std::vector<float> v = Tone(amplitude, 1.0, 0.9f);
        TPeakScan peak;
        peak.Add(v.data(), v.size());
        const TLevelDecision d = DecideLevel(Scanned(v), TLevelSettings());
        EXPECT_EQ(d.WavGain, GainForPeak(peak.Peak())) << amplitude;
        EXPECT_FALSE(d.HeldByCeiling);
    }
}

TEST(LevelDecision, LoudnessNormalisationBringsTheResultToTheTarget)
{
    // A sine at -23 dBFS per channel reads -23 LUFS: -16 asks 7 dB more, the peak allows it.
    const TLevelDecision d = DecideLevel(Scanned(Tone(std::pow(10.0, -23.0 / 20), 5.0)), LoudnessTo(-16));
    // WavGain is a scale on which 32768 is unity, as the silence test also shows; dividing by it
    // gives the linear gain, here 7 dB.
    EXPECT_NEAR(LinearToDb(d.WavGain / 32768.0), 7.0, 0.1);
    EXPECT_NEAR(d.Result.Integrated, -16.0, 0.05);
    EXPECT_FALSE(d.HeldByCeiling);
    // The first log line names the mode and the target with one decimal.
    EXPECT_NE(d.Log.front().find("loudness normalisation to -16.0 LUFS"), std::string::npos) << d.Log.front();
}

TEST(LevelDecision, TheCeilingHoldsAPeakyFileBelowTheTargetAndSaysSoWithBothFigures)
{
    // A quiet tone with one full-scale click: the target would push the click far over -1 dBTP.
    const TLevelDecision d = DecideLevel(Scanned(Tone(0.01, 5.0, 0.99f)), LoudnessTo(-16, -1));
    // The tone reads near -40 LUFS. Raising it 24 dB would push the 0.99 click to about +24 dBTP,
    // so the gain stops where the true peak meets -1 and the loudness stays far below the target.
    EXPECT_TRUE(d.HeldByCeiling);
    EXPECT_NEAR(d.Result.TruePeak, -1.0, 0.05);
    EXPECT_LT(d.Result.Integrated, -16.5);
    ASSERT_EQ(d.Log.size(), 2u);
    EXPECT_NE(d.Log[1].find("ceiling of -1.0 dBTP"), std::string::npos) << d.Log[1];
    // The level is rounded to one decimal the same way the text shows it; -41.26 would become
    // -41.3.
    EXPECT_NE(d.Log[1].find(FormatFloatFixed(std::nearbyint(d.Result.Integrated * 10) / 10, 1) + " LUFS"),
              std::string::npos)
        << d.Log[1];
    EXPECT_NE(d.Log[1].find("target of -16.0 LUFS"), std::string::npos) << d.Log[1];
}

TEST(LevelDecision, SilenceKeepsItsLevelAndAFiniteGain)
{
    // 96000 zero samples are one second of stereo at 48 kHz. With no integrated loudness there is
    // nothing to raise, so the gain stays at unity and the line names silence instead of a figure.
    const TLevelDecision d = DecideLevel(Scanned(std::vector<float>(96000, 0.0f)), LoudnessTo(-16));
    EXPECT_EQ(d.WavGain, 32768.0f);
    EXPECT_TRUE(std::isinf(d.Result.Integrated));
    EXPECT_EQ(LoudnessLine(d.Result),
              "Loudness: silence (no integrated loudness), 0.0 LU range, -inf dBTP true peak");
}

TEST(LevelScan, PiecesOfAnySizeMeasureAsOneCall)
{
    const std::vector<float> v = Tone(0.3, 2.0, 0.8f, 44100);
    const TLoudnessResult whole = Scanned(v, 44100).Loudness();
    TLevelScan pieces;
    pieces.Start(44100);
    // Piece sizes run 1, 4, 13, 40, 121, 364, 92, and so on, never above 1001, with the last piece
    // cut to what remains. Odd sizes split stereo frames between calls, and the figures must still
    // come out equal, not just near.
    for (std::size_t at = 0, step = 1; at < v.size(); at += step, step = step * 3 % 1001 + 1)
        pieces.Add(v.data() + at, std::min(step, v.size() - at));
    EXPECT_EQ(pieces.Loudness().Integrated, whole.Integrated);
    EXPECT_EQ(pieces.Loudness().TruePeak, whole.TruePeak);
    EXPECT_EQ(pieces.Peak().Peak(), Scanned(v, 44100).Peak().Peak());
}

// ------------------------------------------------------------------------------------------------
// Texts and arguments

TEST(LevelTexts, TheClosingLineNamesAllThreeFigures)
{
    TLoudnessResult r;
    r.Integrated = -16.04;
    r.Range = 5.26;
    r.TruePeak = -1.26;
    // Each figure is rounded to one decimal: -16.04 gives -16.0, 5.26 gives 5.3 and -1.26 gives
    // -1.3.
    EXPECT_EQ(LoudnessLine(r), "Loudness: -16.0 LUFS integrated, 5.3 LU range, -1.3 dBTP true peak");
    r.TruePeak = -0.04;
    // -0.04 rounds to 0.0 and is printed without a minus sign.
    EXPECT_EQ(LoudnessLine(r), "Loudness: -16.0 LUFS integrated, 5.3 LU range, 0.0 dBTP true peak");
}

struct TTagCase
{
    const char* Ext;
    std::vector<std::string> Expected;
};

class GainTags : public ::testing::TestWithParam<TTagCase>
{
};

TEST_P(GainTags, FollowTheOutputType)
{
    TLoudnessResult r;
    r.Integrated = -11.48;
    r.TruePeakLinear = 0.98883;
    EXPECT_EQ(GainTagArguments(GetParam().Ext, r), GetParam().Expected);
}

// The ReplayGain gain is -18 minus the integrated level: -18 - (-11.48) = -6.52 dB. The peak is
// the linear true peak with six decimals. The type's case does not matter (.MP3).
const std::vector<std::string> ReplayGain = {"-metadata", "REPLAYGAIN_TRACK_GAIN=-6.52 dB", "-metadata",
                                             "REPLAYGAIN_TRACK_PEAK=0.988830"};
// Opus gets R128 gain instead: -23 - (-11.48) = -11.52 dB, times 256 = -2949.12, written as -2949.
// .wav and the empty type get no tags.
INSTANTIATE_TEST_SUITE_P(Types, GainTags,
                         ::testing::Values(TTagCase{".flac", ReplayGain}, TTagCase{".MP3", ReplayGain},
                                           TTagCase{".ogg", ReplayGain},
                                           TTagCase{".opus", {"-metadata", "R128_TRACK_GAIN=-2949"}},
                                           TTagCase{".wav", {}}, TTagCase{"", {}}),
                         [](const ::testing::TestParamInfo<TTagCase>& p)
                         { return p.param.Ext[0] ? std::string(p.param.Ext + 1) : std::string("none"); });

TEST(LevelTexts, DynamicRangeReachesOnlyTheAc3Decoders)
{
    using V = std::vector<std::string>;
    // The decoder default adds nothing. Mastered sets drc_scale 0, and Night sets full scale with
    // heavy compression. ac3 and eac3 are both covered; dts gets no options.
    EXPECT_EQ(DynamicRangeOptions(EDynamicRange::Decoder, "ac3"), V{});
    EXPECT_EQ(DynamicRangeOptions(EDynamicRange::Mastered, "ac3"), (V{"-drc_scale", "0"}));
    EXPECT_EQ(DynamicRangeOptions(EDynamicRange::Night, "eac3"), (V{"-drc_scale", "1", "-heavy_compr", "1"}));
    EXPECT_EQ(DynamicRangeOptions(EDynamicRange::Mastered, "dts"), V{});
    V args = {"-analyzeduration", "400M", "-i", "in.ac3", "-f", "wav", "-"};
    InsertBeforeInput(args, DynamicRangeOptions(EDynamicRange::Mastered, "ac3"));
    // The options go just before "-i", so ffmpeg applies them to that input; every other argument
    // keeps its order.
    EXPECT_EQ(args, (V{"-analyzeduration", "400M", "-drc_scale", "0", "-i", "in.ac3", "-f", "wav", "-"}));
    // The default is named in the log of an AC-3 source, and says nothing for others.
    EXPECT_NE(DynamicRangeLine(EDynamicRange::Decoder, "ac3").find("default"), std::string::npos);
    EXPECT_EQ(DynamicRangeLine(EDynamicRange::Decoder, "flac"), "");
    EXPECT_NE(DynamicRangeLine(EDynamicRange::Night, "flac").find("not AC-3"), std::string::npos);
}

TEST(LevelTexts, TheCentreLiftFilterTouchesOnlyTheCentreOfSixChannels)
{
    // Only the third of six channels, index 2, is multiplied, by the lift turned into a linear
    // factor. Any other channel count, or a lift of 0 dB, gives no filter.
    EXPECT_EQ(CentreLiftFilter(6, 6.0), "aeval=exprs=val(0)|val(1)|val(2)*" +
                                            FloatToStrG(static_cast<double>(DbToLinear(6.0))) +
                                            "|val(3)|val(4)|val(5):channel_layout=same");
    EXPECT_EQ(CentreLiftFilter(6, 0.0), "");
    EXPECT_EQ(CentreLiftFilter(5, 6.0), "");
    // Empty filters are dropped, so no stray commas appear in the chain.
    EXPECT_EQ(JoinFilters({"", "a=1", "", "b=2"}), "a=1,b=2");
}

struct TSettingsCase
{
    const char* Name;
    TLevelSettings Settings;
    const char* ErrorPart; // "" when accepted
};

class LevelSettingsCheck : public ::testing::TestWithParam<TSettingsCase>
{
};

// An empty ErrorPart means the settings must be accepted; otherwise the error must contain that
// phrase.
TEST_P(LevelSettingsCheck, AcceptsTheRangesAndNamesWhatIsWrong)
{
    const std::string error = CheckLevelSettings(GetParam().Settings);
    if (*GetParam().ErrorPart == '\0')
        EXPECT_EQ(error, "");
    else
        EXPECT_NE(error.find(GetParam().ErrorPart), std::string::npos) << error;
}

TLevelSettings With(double target, double ceiling, double dialogue, bool loudness = true)
{
    TLevelSettings s = LoudnessTo(target, ceiling);
    s.Loudness = loudness;
    s.DialogueDb = dialogue;
    return s;
}

// The row named edges (-50, -12 and 12) passes. A -4 LUFS target, a NaN target and a ceiling above
// 0 are refused. With loudness off, the target and ceiling go unchecked (-80 and 3 pass), but the
// dialogue lift is checked either way.
INSTANTIATE_TEST_SUITE_P(
    Values, LevelSettingsCheck,
    ::testing::Values(TSettingsCase{"defaults", TLevelSettings(), ""},
                      TSettingsCase{"offered_target", With(-23, -1, 6), ""},
                      TSettingsCase{"edges", With(-50, -12, 12), ""},
                      TSettingsCase{"target_too_loud", With(-4, -1, 0), "loudness target"},
                      TSettingsCase{"target_nan", With(std::nan(""), -1, 0), "loudness target"},
                      TSettingsCase{"ceiling_above_full_scale", With(-16, 0.5, 0), "true-peak ceiling"},
                      TSettingsCase{"target_unused_with_peak", With(-80, 3, 0, false), ""},
                      TSettingsCase{"negative_lift", With(-16, -1, -3), "dialogue lift"},
                      TSettingsCase{"lift_too_high", With(-16, -1, 12.5, false), "dialogue lift"}),
    [](const ::testing::TestParamInfo<TSettingsCase>& p) { return std::string(p.param.Name); });

TEST(LevelTexts, NumbersReadWithAPointAndAnOptionalPlus)
{
    double v = 0;
    EXPECT_TRUE(ParseLevelNumber("-18", v));
    EXPECT_EQ(v, -18.0);
    EXPECT_TRUE(ParseLevelNumber("+6", v));
    EXPECT_EQ(v, 6.0);
    EXPECT_TRUE(ParseLevelNumber("-0.5", v));
    EXPECT_EQ(v, -0.5);
    // Refused: empty text, a lone sign, two signs, a decimal comma, a trailing unit, and the words
    // nan and inf.
    for (const char* bad : {"", "+", "+-3", "-1,5", "6dB", "nan", "inf"})
        EXPECT_FALSE(ParseLevelNumber(bad, v)) << bad;
}

TEST(LevelMemory, WhatIsSavedIsReadBackAndADamagedFileGivesTheDefaults)
{
    TLevelSettings level;
    level.Loudness = true;
    level.TargetLufs = -18.5;
    level.CeilingDbtp = -2;
    level.DialogueDb = 6;
    level.DynamicRange = EDynamicRange::Night;
    // The settings are written as text and parsed back, and all five fields must survive.
    const TLevelSettings back = ParseLevelSettingsText(LevelSettingsText(level));
    EXPECT_TRUE(back.Loudness);
    EXPECT_EQ(back.TargetLufs, -18.5);
    EXPECT_EQ(back.CeilingDbtp, -2.0);
    EXPECT_EQ(back.DialogueDb, 6.0);
    EXPECT_EQ(back.DynamicRange, EDynamicRange::Night);
    // Out of range or not numbers: the defaults, not a half-read mixture.
    const TLevelSettings damaged = ParseLevelSettingsText("loudness=1\ntarget=-2\ndialogue=6\n");
    EXPECT_FALSE(damaged.Loudness);
    EXPECT_EQ(damaged.DialogueDb, 0.0);
    // A value that is no number and a line without '=' still parse, leaving the default target of
    // -16.
    EXPECT_EQ(ParseLevelSettingsText("target=loud\nnoise\n").TargetLufs, -16.0);

    TScratchDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.Folder().c_str(), 1);
    EXPECT_FALSE(LoadLevelSettings().Loudness); // nothing saved yet
    ASSERT_TRUE(SaveLevelSettings(level));
    EXPECT_EQ(LoadLevelSettings().TargetLufs, -18.5);
    EXPECT_EQ(LevelSettingsPath(), dir.Folder() + "sonvexa/level.conf");
    ::unsetenv("XDG_CONFIG_HOME");
}

// ------------------------------------------------------------------------------------------------
// The centre lift around a renderer

namespace
{
// Keeps what it was given.
class TRecordingRenderer : public TBlockRenderer
{
public:
    int Channels() const override { return 6; }
    // Copies the 6 × n input samples it is given and writes nothing to the output.
    void RenderBlock(const float* in, int n, float*) override { Seen.assign(in, in + 6 * n); }
    std::vector<float> Seen;
};
} // namespace

TEST(CentreLift, MultipliesTheCentreOnlyAndLeavesTheInputAlone)
{
    TRecordingRenderer inner;
    TCentreLiftRenderer lifted(inner, 2.0f);
    std::vector<float> in(6 * 3);
    // Samples 1 to 18 form three frames of six. The centre values 3, 9 and 15 must reach the inner
    // renderer doubled, and everything else must arrive unchanged.
    std::iota(in.begin(), in.end(), 1.0f);
    const std::vector<float> before = in;
    std::vector<float> out(2 * RenderBlockFrames);
    lifted.RenderBlock(in.data(), 3, out.data());
    // The caller's buffer is unchanged, so the lift works on a copy of its own.
    EXPECT_EQ(in, before);
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(inner.Seen[i], i % 6 == 2 ? 2.0f * in[i] : in[i]) << i;
}

// ------------------------------------------------------------------------------------------------
// Whole jobs

class LevelJob : public ::testing::Test
{
protected:
    void SetUp() override { CurrentSofaFile = SofaFile; }
    void TearDown() override
    {
        CurrentSofaFile.clear();
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
    }

    std::int32_t Run(const std::string& kind, bool streamed, const std::string& source,
                     const std::string& output, const TLevelSettings& level)
    {
        Mp3TagRecord tags;
        // Probing the real file fills the tags, so the job's settings match the source.
        EXPECT_TRUE(ProbeMediaFile(source, tags, false, false)) << source;
        TJobSettings settings = SettingsFor(HRTF, tags, "96000", true, streamed);
        settings.Level = level;
        settings.DitherKey = FixedKey;
        // "speaker" and "sofa" pick their modes; any other kind, "hp" in the tables, means
        // headphones.
        const EConvertMode mode = kind == "speaker" ? EConvertMode::Speaker
                                  : kind == "sofa"  ? EConvertMode::Sofa
                                                    : EConvertMode::Headphone;
        auto job = std::make_unique<TConversionJob>(Host, mode, source, output, settings);
        // Execute runs the job on this thread to its end, so the result is complete when it
        // returns.
        job->Execute();
        return job->ErrorCode();
    }

    // The WM_ADDLINE texts of the newest log, which belongs to the last job run.
    std::vector<std::string> Lines() const { return Host.Logs().back()->Texts(WM_ADDLINE); }
    // Joins every error text, one per line, to show why a job failed.
    std::string Errors() const
    {
        std::string all;
        for (const std::string& e : Host.Logs().back()->Texts(WM_ERROR))
            all += e + "\n";
        return all;
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

struct TRoadCase
{
    std::string Kind;
    bool Streamed;
};

class LevelOnEveryRoad : public LevelJob, public ::testing::WithParamInterface<TRoadCase>
{
};

TEST_P(LevelOnEveryRoad, NormalisesToMinus16AndEndsTheLogWithTheLoudnessLine)
{
    const std::string source = Dir.File("in.wav");
    MakeToneSource(source, 6, "5.1", 48000, 4.0);
    ASSERT_EQ(Run(GetParam().Kind, GetParam().Streamed, source, Dir.File("out.wav"), LoudnessTo(-16)), 0)
        << Errors();
    const TEbuReading r = Ebur128(Dir.File("out.wav"));
    ASSERT_TRUE(r.Valid);
    EXPECT_NEAR(r.Integrated, -16.0, 0.2);
    // The ceiling is LoudnessTo's default of -1 dBTP, with 0.05 dB allowed for the meter.
    EXPECT_LE(r.TruePeak, -1.0 + 0.05);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(LoudnessLinePrefix, 0), 0u) << lines.back();
    // The line tells what ffmpeg measures.
    double said = 0;
    // "Loudness: " is ten characters long, so the figure runs from offset 10 up to " LUFS".
    ASSERT_TRUE(TryStrToFloat(lines.back().substr(10, lines.back().find(" LUFS") - 10), said));
    EXPECT_NEAR(said, r.Integrated, 0.15);
}

// Headphone and Sofa are run on both roads; speaker is run streamed only.
INSTANTIATE_TEST_SUITE_P(Roads, LevelOnEveryRoad,
                         ::testing::Values(TRoadCase{"hp", true}, TRoadCase{"hp", false},
                                           TRoadCase{"speaker", true}, TRoadCase{"sofa", true},
                                           TRoadCase{"sofa", false}),
                         [](const ::testing::TestParamInfo<TRoadCase>& p)
                         { return p.param.Kind + (p.param.Streamed ? "_streamed" : "_staged"); });

TEST_F(LevelJob, BothRoadsWriteTheSameLoudnessNormalisedBytes)
{
    const std::string source = Dir.File("in.wav");
    MakeToneSource(source, 6, "5.1", 44100, 2.0);
    // A target of -20 LUFS plus a 3 dB dialogue lift at 44.1 kHz, so both level steps run on both
    // roads. The two results must then match byte for byte.
    TLevelSettings level = LoudnessTo(-20);
    level.DialogueDb = 3;
    ASSERT_EQ(Run("hp", false, source, Dir.File("staged.wav"), level), 0) << Errors();
    ASSERT_EQ(Run("hp", true, source, Dir.File("streamed.wav"), level), 0) << Errors();
    EXPECT_TRUE(ReadBytes(Dir.File("staged.wav")) == ReadBytes(Dir.File("streamed.wav")));
}

TEST_F(LevelJob, PeakNormalisationStillClosesWithTheLoudnessLineAndWritesGainTagsWhenAsked)
{
    const std::string source = Dir.File("in.wav");
    MakeToneSource(source, 2, "stereo", 48000, 3.0);
    TLevelSettings level;
    level.GainTags = true;
    ASSERT_EQ(Run("hp", true, source, Dir.File("out.flac"), level), 0) << Errors();
    EXPECT_EQ(Lines().back().rfind(LoudnessLinePrefix, 0), 0u) << Lines().back();
    auto tags = ProbeWithFFprobe(Dir.File("out.flac"));
    ASSERT_EQ(tags.count("TAG:replaygain_track_gain"), 1u);
    const TEbuReading r = Ebur128(Dir.File("out.flac"));
    double gain = 0;
    ASSERT_TRUE(TryStrToFloat(
        tags["TAG:replaygain_track_gain"].substr(0, tags["TAG:replaygain_track_gain"].find(' ')), gain));
    // The ReplayGain figure is set against -18 LUFS of the measured file. ffprobe reports the tag
    // keys in lower case.
    EXPECT_NEAR(gain, -18.0 - r.Integrated, 0.15);
    double peak = 0;
    ASSERT_TRUE(TryStrToFloat(tags["TAG:replaygain_track_peak"], peak));
    EXPECT_NEAR(LinearToDb(peak), r.TruePeak, 0.2);

    // The same settings go through the speaker road, staged, to an Opus file, whose gain goes into
    // R128_TRACK_GAIN.
    ASSERT_EQ(Run("speaker", false, source, Dir.File("out.opus"), level), 0) << Errors();
    tags = ProbeWithFFprobe(Dir.File("out.opus"));
    ASSERT_EQ(tags.count("TAG:r128_track_gain"), 1u);
    int q78 = 0;
    ASSERT_TRUE(TryStrToInt(tags["TAG:r128_track_gain"], q78));
    // The R128 figure is a whole number of 1/256 dB steps set against -23 LUFS, hence the
    // division.
    EXPECT_NEAR(q78 / 256.0, -23.0 - Ebur128(Dir.File("out.opus")).Integrated, 0.3);
}

TEST_F(LevelJob, WithoutGainTagsAnEncodedResultCarriesNone)
{
    const std::string source = Dir.File("in.wav");
    MakeToneSource(source, 2, "stereo", 48000, 1.0);
    // Default settings ask for no gain tags, so the encoded result carries none.
    ASSERT_EQ(Run("hp", true, source, Dir.File("out.flac"), TLevelSettings()), 0) << Errors();
    EXPECT_EQ(ProbeWithFFprobe(Dir.File("out.flac")).count("TAG:replaygain_track_gain"), 0u);
}

class DialogueLift : public LevelJob, public ::testing::WithParamInterface<TRoadCase>
{
};

// Each channel of the source carries its own tone (MakeToneSource): the centre's tone against the
// front left's tells the centre's share of the result.
TEST_P(DialogueLift, RaisesTheCentresShareByTheChosenGain)
{
    const std::string source = Dir.File("in.wav");
    MakeToneSource(source, 6, "5.1", 48000, 2.0);
    // In dB, the ratio of the centre's 660 Hz tone to the front left's 220 Hz tone in output
    // channel 0. The lift is part of the file name so the two results stay apart.
    const auto share = [&](double lift)
    {
        TLevelSettings level;
        level.DialogueDb = lift;
        const std::string out = Dir.File("out" + std::to_string(static_cast<int>(lift)) + ".wav");
        EXPECT_EQ(Run(GetParam().Kind, GetParam().Streamed, source, out, level), 0) << Errors();
        // MakeToneSource gives channel c a tone of 220 (c + 1) Hz: 220 Hz front left, 660 Hz centre.
        const TWav16 wav = ReadWav16(out);
        return LinearToDb(ToneLevel(wav, 0, 660.0) / ToneLevel(wav, 0, 220.0));
    };
    const double plain = share(0.0);
    // A lift of 6 dB must raise that ratio by 6 dB, within 0.3 dB.
    EXPECT_NEAR(share(6.0) - plain, 6.0, 0.3);
    // These lines come from the last run, the one with the 6 dB lift.
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Dialogue lift: the centre channel +6.0 dB before rendering"),
        lines.end());
}

INSTANTIATE_TEST_SUITE_P(Roads, DialogueLift,
                         ::testing::Values(TRoadCase{"hp", true}, TRoadCase{"hp", false},
                                           TRoadCase{"speaker", true}, TRoadCase{"speaker", false},
                                           TRoadCase{"sofa", true}, TRoadCase{"sofa", false}),
                         [](const ::testing::TestParamInfo<TRoadCase>& p)
                         { return p.param.Kind + (p.param.Streamed ? "_streamed" : "_staged"); });

TEST_F(LevelJob, AnAc3SourceNamesItsDynamicRangeAndMasteredReachesTheDecoder)
{
    const std::string source = Dir.File("in.ac3");
    // Encoded as AC-3 in the side layout, so the source has an AC-3 decoder for the dynamic-range
    // settings to reach.
    MakeToneSource(source, 6, "5.1(side)", 48000, 1.0, {"-c:a", "ac3"});
    ASSERT_EQ(Run("speaker", true, source, Dir.File("default.wav"), TLevelSettings()), 0) << Errors();
    EXPECT_TRUE(Host.Logs().back()->Contains("Dynamic range: the decoder's default"));
    TLevelSettings mastered;
    mastered.DynamicRange = EDynamicRange::Mastered;
    // The second run is staged and must name its own setting in the new log.
    ASSERT_EQ(Run("speaker", false, source, Dir.File("mastered.wav"), mastered), 0) << Errors();
    EXPECT_TRUE(Host.Logs().back()->Contains("Dynamic range: as mastered"));
}
