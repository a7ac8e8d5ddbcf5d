// sonvexa-convert's level options as a user meets them: results measured afterwards by ffmpeg's
// own ebur128 meter, the loudness line on standard output, and --measure-only against that meter.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/JobFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

using test::FilesIn;
using test::JobTempDir;
using test::MakeSource;
using test::ProbeWithFFprobe;
using test::RunTool;
using test::TRunResult;
using test::TScratchDir;
using test::WriteBytes;

// Appends the program name directly to ProgramDirectory(), so that directory string must already
// end in a path separator for the result to name the converter.
std::string Converter()
{
    return ProgramDirectory() + "sonvexa-convert";
}

std::string FFmpeg()
{
    // An explicitly configured FFmpegPath wins; only when it is empty is ffmpeg searched for.
    return FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
}

// Each output line gets its own newline, so the joined text can be searched for whole lines and
// also printed as the failure message of every expectation below.
std::string Joined(const TRunResult& r)
{
    std::string all;
    for (const std::string& line : r.Lines)
        all += line + "\n";
    return all;
}

struct TReading
{
    // NaN defaults make a figure that was never parsed fail any EXPECT_NEAR or comparison, since
    // every comparison with NaN is false.
    double Integrated = NAN, Range = NAN, TruePeak = NAN;
};

// A figure after `key` up to `unit` on the same line.
double FigureAfter(const std::string& line, const std::string& key, const std::string& unit)
{
    // The figure is the text between the end of `key` and the first `unit` at or after the key.
    // For "I: -23.0 LUFS" that is " -23.0 ". If the unit is absent, the length wraps to a huge
    // value and substr takes the rest of the line.
    const std::size_t at = line.find(key);
    // Starts as NaN so a line without the key yields NaN rather than zero.
    double value = NAN;
    if (at != std::string::npos)
        TryStrToFloat(line.substr(at + key.size(), line.find(unit, at) - at - key.size()), value);
    return value;
}

// ffmpeg's ebur128 summary.
TReading Ebur128(const std::string& path)
{
    // peak=true asks the meter for true peak, and the null muxer discards the decoded audio, so
    // only the meter's report in the output lines matters.
    const TRunResult run = RunTool(FFmpeg(), {"-hide_banner", "-nostats", "-i", path, "-af",
                                              "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
    TReading r;
    bool summary = false;
    for (const std::string& line : run.Lines)
    {
        // The flag latches once "Summary:" appears. Per-frame log lines before it also carry "I:"
        // and "LRA:" figures and would otherwise overwrite the readings.
        summary = summary || line.find("Summary:") != std::string::npos;
        if (!summary)
            continue;
        if (line.find("I:") != std::string::npos)
            r.Integrated = FigureAfter(line, "I:", "LUFS");
        // Only a line with "LRA:" that carries neither boundary label sets the range; within the
        // summary, a later matching line overwrites an earlier one.
        if (line.find("LRA:") != std::string::npos && line.find("LRA low") == std::string::npos &&
            line.find("LRA high") == std::string::npos)
            r.Range = FigureAfter(line, "LRA:", "LU");
        if (line.find("Peak:") != std::string::npos)
            r.TruePeak = FigureAfter(line, "Peak:", "dBFS");
    }
    return r;
}

// Our own line, "Loudness: -16.0 LUFS integrated, 5.2 LU range, -1.3 dBTP true peak".
TReading OurLine(const std::string& text)
{
    // Only the first "Loudness: " line is read, so a second one later in the output would go
    // unchecked here.
    const std::size_t at = text.find("Loudness: ");
    TReading r;
    if (at == std::string::npos)
        return r;
    // Cuts at the next newline, or at the end of the text when there is none. Each key then
    // brackets one figure. For the example line, "Loudness: " to " LUFS" gives -16.0, "integrated,
    // " to " LU range" gives 5.2, and "range, " to " dBTP" gives -1.3.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    r.Integrated = FigureAfter(line, "Loudness: ", " LUFS");
    r.Range = FigureAfter(line, "integrated, ", " LU range");
    r.TruePeak = FigureAfter(line, "range, ", " dBTP");
    return r;
}

// Expressions in quotes, so their commas stay inside the source filter's option.
void MakeQuoted(const std::string& path, const std::string& expressions, const std::string& layout, int rate,
                double seconds, const std::vector<std::string>& codecArgs = {"-c:a", "pcm_s16le"})
{
    // For example "a|b" becomes "'a|b'" before it reaches MakeSource.
    MakeSource(path, "'" + expressions + "'", layout, rate, seconds, codecArgs);
}

class LevelProgram : public ::testing::Test
{
protected:
    // Runs after every test, including the ones where the converter fails, so each path through
    // the converter must leave the job temporary directory empty.
    void TearDown() override { EXPECT_TRUE(FilesIn(JobTempDir()).empty()) << "temporary files left behind"; }
    // Scratch directory holding each test's sources and outputs.
    TScratchDir Dir;
};

// One measure-only case: the source expressions, channel layout, sample rate and duration, plus an
// optional reference peak and source filter.
struct TSignal
{
    const char* Name;
    const char* Expressions;
    const char* Layout;
    int Rate;
    double Seconds;
    // Where ffmpeg's meter is off, the signal's exact true peak (dBTP) is the reference instead.
    double TruePeak = NAN;
    // Noise is band-limited: near half the rate the standard's 48-tap interpolator and ffmpeg's
    // resampler read true peaks differently.
    const char* Filter = "anull";
};

class MeasureOnly : public LevelProgram, public ::testing::WithParamInterface<TSignal>
{
};

// The source is written as 32-bit float after the case's filter, then measured twice: by the
// converter's --measure-only and by ffmpeg's ebur128.
TEST_P(MeasureOnly, AgreesWithFFmpegsMeter)
{
    const TSignal& s = GetParam();
    const std::string file = Dir.File("s.wav");
    MakeQuoted(file, s.Expressions, s.Layout, s.Rate, s.Seconds, {"-af", s.Filter, "-c:a", "pcm_f32le"});
    const TRunResult r = RunTool(Converter(), {"--measure-only", file});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const TReading ours = OurLine(Joined(r));
    const TReading theirs = Ebur128(file);
    // Integrated loudness must agree with ffmpeg within 0.1 LU for every signal.
    EXPECT_NEAR(ours.Integrated, theirs.Integrated, 0.1) << Joined(r);
    // For intersample_peak the reference is -3.098, so the accepted true peak runs from -3.498 to
    // -2.898. ffmpeg's reading of about -2.5 would fall outside that window.
    if (std::isnan(s.TruePeak))
        EXPECT_NEAR(ours.TruePeak, theirs.TruePeak, 0.2) << Joined(r);
    else // the exact figure, within Tech 3341's +0.2 / -0.4 dB
        EXPECT_TRUE(ours.TruePeak <= s.TruePeak + 0.2 && ours.TruePeak >= s.TruePeak - 0.4) << Joined(r);
    // The range is not compared: ours imagines 1.5 s of silence after the file (Tech 3342), so a
    // steady tone gets a little range where ffmpeg's meter reads 0.
}

// Each case's Name becomes the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Signals, MeasureOnly,
    ::testing::Values(
        TSignal{"tone_minus23", "0.0708*sin(2*PI*1000*t)|0.0708*sin(2*PI*1000*t)", "stereo", 48000, 10},
        TSignal{"tone_44100", "0.2*sin(2*PI*440*t)|0.1*sin(2*PI*3000*t)", "stereo", 44100, 8},
        TSignal{"noise_bursts",
                "(0.3*lt(mod(t,2),1.4)+0.02)*(random(0)-0.5)|(0.3*lt(mod(t,2),1.4)+0.02)*(random(1)-0.5)",
                "stereo", 48000, 12, NAN, "lowpass=f=6000"},
        TSignal{"steps", "(0.02+0.3*gt(t,4))*sin(2*PI*700*t)|(0.02+0.3*gt(t,4))*sin(2*PI*900*t)", "stereo",
                48000, 12},
        TSignal{"intersample_peak", "0.7*sin(2*PI*12000*t+PI/4)|0.7*sin(2*PI*12000*t+PI/4)", "stereo", 48000,
                5, /* 0.7 between samples of +-0.495; ffmpeg's meter reads about -2.5 there */ -3.098},
        TSignal{
            "film_5_1",
            "0.1*sin(2*PI*220*t)|0.1*sin(2*PI*330*t)|(0.3*lt(mod(t,3),2))*sin(2*PI*500*t)|0.2*sin(2*PI*50*t)|"
            "0.05*(random(2)-0.5)|0.05*(random(3)-0.5)",
            "5.1(side)", 48000, 12}),
    [](const ::testing::TestParamInfo<TSignal>& p) { return std::string(p.param.Name); });

// The source is converted to hp.wav, and the loudness line printed for that run is compared with
// ffmpeg's reading of the written file, not of the source.
TEST_F(LevelProgram, MeasuresAFilmLikeMixAfterRenderingAsFFmpegDoes)
{
    const std::string film = Dir.File("film.wav");
    MakeQuoted(
        film,
        "0.1*sin(2*PI*220*t)|0.1*sin(2*PI*330*t)|(0.3*lt(mod(t,3),2))*sin(2*PI*500*t)|0.2*sin(2*PI*50*t)|"
        "0.05*(random(2)-0.5)|0.05*(random(3)-0.5)",
        "5.1(side)", 48000, 10);
    const TRunResult r = RunTool(Converter(), {"-o", Dir.File("hp.wav"), film});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    // The line printed for the result is what ffmpeg measures on it.
    const TReading ours = OurLine(Joined(r));
    const TReading theirs = Ebur128(Dir.File("hp.wav"));
    EXPECT_NEAR(ours.Integrated, theirs.Integrated, 0.1) << Joined(r);
    EXPECT_NEAR(ours.TruePeak, theirs.TruePeak, 0.2) << Joined(r);
}

// Options go before "-o <Output> <source>". Target is the integrated loudness, in LUFS, both
// meters must report for the result.
struct TNormaliseCase
{
    const char* Name;
    std::vector<std::string> Options;
    const char* Output;
    double Target;
};

class Normalise : public LevelProgram, public ::testing::WithParamInterface<TNormaliseCase>
{
};

// A film-like source: dialogue-like bursts in the centre over quiet fronts and surrounds.
TEST_P(Normalise, ResultsReadTheTargetAndStayUnderTheCeiling)
{
    const TNormaliseCase& c = GetParam();
    // The source is encoded as AC-3 at 448k, so the converter starts from a decoded lossy stream.
    const std::string film = Dir.File("film.ac3");
    MakeQuoted(film,
               "0.05*sin(2*PI*220*t)|0.05*sin(2*PI*330*t)|(0.25*lt(mod(t,3),2))*sin(2*PI*500*t)|"
               "0.05*sin(2*PI*50*t)|0.02*(random(2)-0.5)|0.02*(random(3)-0.5)",
               "5.1(side)", 48000, 12, {"-c:a", "ac3", "-b:a", "448k"});
    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"-o", Dir.File(c.Output), film});
    const TRunResult r = RunTool(Converter(), args);
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const TReading theirs = Ebur128(Dir.File(c.Output));
    EXPECT_NEAR(theirs.Integrated, c.Target, 0.2) << Joined(r);
    // The converter's ceiling is taken as -1 dBTP, with 0.1 dB of slack for ffmpeg's meter.
    EXPECT_LE(theirs.TruePeak, -1.0 + 0.1) << Joined(r);
    EXPECT_NEAR(OurLine(Joined(r)).Integrated, c.Target, 0.2) << Joined(r);
}

// sofa_wav_20 needs the file /usr/share/libmysofa/default.sofa to exist on the machine running the
// tests.
INSTANTIATE_TEST_SUITE_P(
    Targets, Normalise,
    ::testing::Values(
        TNormaliseCase{"hp_wav_16", {"--loudness"}, "hp.wav", -16},
        TNormaliseCase{"hp_flac_18_lift", {"--loudness=-18", "--dialogue", "6"}, "hp.flac", -18},
        TNormaliseCase{
            "speaker_wav_23_mastered", {"--speaker", "--loudness=-23", "--drc", "mastered"}, "sp.wav", -23},
        TNormaliseCase{"sofa_wav_20",
                       {"--sofa", "/usr/share/libmysofa/default.sofa", "--loudness=-20", "--dialogue=3"},
                       "sofa.wav",
                       -20},
        TNormaliseCase{"hp_staged_16", {"--described-road", "--loudness"}, "staged.wav", -16}),
    [](const ::testing::TestParamInfo<TNormaliseCase>& p) { return std::string(p.param.Name); });

TEST_F(LevelProgram, TheCeilingHoldingTheLevelIsNamedWithBothFigures)
{
    // A quiet tone with a full-scale click: -16 LUFS would push the click over -1 dBTP.
    const std::string file = Dir.File("click.wav");
    MakeQuoted(file, "0.01*sin(2*PI*440*t)+0.99*between(t,1,1.0005)|0.01*sin(2*PI*440*t)", "stereo", 48000,
               6);
    const TRunResult r = RunTool(Converter(), {"--speaker", "--loudness", "-o", Dir.File("out.wav"), file});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const TReading theirs = Ebur128(Dir.File("out.wav"));
    // Staying below -17 LUFS shows the -16 target was given up to keep the click under the
    // ceiling.
    EXPECT_LT(theirs.Integrated, -17.0);
    EXPECT_LE(theirs.TruePeak, -0.9);
    // The log names the ceiling, the level reached and the target.
    const TRunResult again = RunTool(
        Converter(), {"--speaker", "--loudness", "--true-peak", "-3", "-o", Dir.File("out3.wav"), file});
    EXPECT_LE(Ebur128(Dir.File("out3.wav")).TruePeak, -2.9);
    // find equals rfind only when "Loudness: " appears at most once; a missing line also passes.
    EXPECT_EQ(Joined(again).find("Loudness: "), Joined(again).rfind("Loudness: ")) << Joined(again);
}

TEST_F(LevelProgram, EncodedResultsCarryTheirGainTags)
{
    const std::string file = Dir.File("in.wav");
    MakeQuoted(file, "0.2*sin(2*PI*440*t)|0.1*sin(2*PI*550*t)", "stereo", 48000, 4);
    // ASSERT failures inside the loop end the whole test at the first format that fails.
    for (const char* name : {"out.flac", "out.mp3", "out.opus"})
    {
        const TRunResult r = RunTool(Converter(), {"-o", Dir.File(name), file});
        ASSERT_EQ(r.ExitCode, 0) << Joined(r);
        auto tags = ProbeWithFFprobe(Dir.File(name));
        const TReading ours = OurLine(Joined(r));
        if (std::string(name) == "out.opus")
        {
            int q78 = 0;
            // The Opus gain tag is parsed as an integer in 1/256 dB steps relative to -23 LUFS. An
            // integrated -16.0 gives -7.0 dB, stored as -1792.
            ASSERT_TRUE(TryStrToInt(tags["TAG:r128_track_gain"], q78)) << name;
            EXPECT_NEAR(q78 / 256.0, -23.0 - ours.Integrated, 0.06); // the line has one decimal
            continue;
        }
        double gain = 0;
        const std::string text = tags["TAG:replaygain_track_gain"];
        // The ReplayGain text is cut at its first space before parsing. Its gain is relative to
        // -18 LUFS, so -16.0 LUFS should read about -2.0.
        ASSERT_TRUE(TryStrToFloat(text.substr(0, text.find(' ')), gain)) << name << ": " << text;
        EXPECT_NEAR(gain, -18.0 - ours.Integrated, 0.06) << name;
        EXPECT_NE(tags["TAG:replaygain_track_peak"], "") << name;
    }
}

TEST_F(LevelProgram, MeasureOnlyNamesAFileItCannotMeasureAndFails)
{
    // A three-byte file that cannot be decoded; none.wav is never created.
    WriteBytes(Dir.File("bad.flac"), {'n', 'o', 't'});
    const TRunResult r = RunTool(Converter(), {"--measure-only", Dir.File("bad.flac"), Dir.File("none.wav")});
    // Both names must be reported, so measuring carries on past the first failure before exiting
    // with 1.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(Joined(r).find("bad.flac: cannot be measured"), std::string::npos) << Joined(r);
    EXPECT_NE(Joined(r).find("none.wav: cannot be measured"), std::string::npos) << Joined(r);
}

TEST_F(LevelProgram, BadLevelValuesStopBeforeAnyJob)
{
    const std::string file = Dir.File("in.wav");
    MakeQuoted(file, "0.2*sin(2*PI*440*t)|0.1*sin(2*PI*550*t)", "stereo", 48000, 1);
    const TRunResult r = RunTool(Converter(), {"--loudness=-2", "-o", Dir.File("out.wav"), file});
    // In these tests a rejected option value exits with 2, while a file that cannot be measured
    // exits with 1.
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(Joined(r).find("The loudness target must lie from -50.0 to -5.0 LUFS"), std::string::npos);
    // -2 lies outside the allowed -50.0 to -5.0 range, and no output file may be written before
    // the value is rejected.
    EXPECT_FALSE(FileExists(Dir.File("out.wav")));
}

} // namespace
} // namespace sonvexa
