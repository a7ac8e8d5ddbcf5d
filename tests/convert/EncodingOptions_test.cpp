#include "convert/EncodingOptions.h"
#include "convert/FilmCopies.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

struct TShowCase
{
    const char* Name;
    int Files;
    const char* Ext;
    int Rate;
    bool Shown;
};

class OptionsShown : public ::testing::TestWithParam<TShowCase>
{
};

TEST_P(OptionsShown, Decision)
{
    EXPECT_EQ(OptionsWindowNeeded(GetParam().Files, GetParam().Ext, GetParam().Rate), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionsShown,
                         ::testing::Values(TShowCase{"OneWav44100", 1, ".wav", 44100, false},
                                           TShowCase{"OneWavUpper44100", 1, ".WAV", 44100, false},
                                           TShowCase{"OneWav48000", 1, ".wav", 48000, true},
                                           TShowCase{"OneMp3", 1, ".mp3", 44100, true},
                                           TShowCase{"OneFlac", 1, ".FLAC", 44100, true},
                                           TShowCase{"OneOpus", 1, ".opus", 44100, true},
                                           TShowCase{"SeveralWav44100", 3, ".wav", 44100, true}),
                         [](const ::testing::TestParamInfo<TShowCase>& p)
                         { return std::string(p.param.Name); });

struct TSetupCase
{
    const char* Name;
    int Files;
    const char* Ext;
    TOptionsSetup Expected;
};

class OptionsSetup : public ::testing::TestWithParam<TSetupCase>
{
};

TEST_P(OptionsSetup, EnablesAndTicks)
{
    const TTagTexts probed{"Artist A", "Title T", "Album L", "1999"};
    const TOptionsSetup got = PrepareOptionsWindow(GetParam().Files, GetParam().Ext, probed);
    const TOptionsSetup& want = GetParam().Expected;
    EXPECT_EQ(got.Edits.Artist, want.Edits.Artist);
    EXPECT_EQ(got.Edits.Title, want.Edits.Title);
    EXPECT_EQ(got.Edits.Album, want.Edits.Album);
    EXPECT_EQ(got.Edits.Year, want.Edits.Year);
    EXPECT_EQ(got.EditsEnabled, want.EditsEnabled);
    EXPECT_FALSE(got.CheckBox1Checked);
    EXPECT_EQ(got.CheckBox2Checked, want.CheckBox2Checked);
    EXPECT_EQ(got.CheckBox2Enabled, want.CheckBox2Enabled);
    EXPECT_EQ(got.CompressionEnabled, want.CompressionEnabled);
    EXPECT_EQ(got.OpusEditEnabled, want.OpusEditEnabled);
}

TOptionsSetup Setup(TTagTexts edits, bool editsOn, bool box2, bool box2On, bool compression, bool opus)
{
    TOptionsSetup s;
    s.Edits = edits;
    s.EditsEnabled = editsOn;
    s.CheckBox2Checked = box2;
    s.CheckBox2Enabled = box2On;
    s.CompressionEnabled = compression;
    s.OpusEditEnabled = opus;
    return s;
}

const TTagTexts Probed{"Artist A", "Title T", "Album L", "1999"};

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsSetup,
    ::testing::Values(TSetupCase{"OneMp3", 1, ".mp3", Setup(Probed, true, true, true, true, false)},
                      TSetupCase{"OneOpus", 1, ".OPUS", Setup(Probed, true, true, true, false, true)},
                      TSetupCase{"OneFlac", 1, ".flac", Setup(Probed, true, true, true, false, false)},
                      TSetupCase{"OneWav", 1, ".wav", Setup(Probed, false, false, false, false, false)},
                      TSetupCase{"ThreeFlac", 3, ".flac", Setup({}, false, true, true, false, false)},
                      TSetupCase{"ThreeMp3", 3, ".mp3", Setup({}, false, true, true, true, false)},
                      TSetupCase{"ThreeWav", 3, ".Wav", Setup({}, false, false, false, false, false)}),
    [](const ::testing::TestParamInfo<TSetupCase>& p) { return std::string(p.param.Name); });

TEST(Preset, WordsByIndex)
{
    EXPECT_EQ(PresetWord(0), "medium");
    EXPECT_EQ(PresetWord(1), "standard");
    EXPECT_EQ(PresetWord(2), "extreme");
    EXPECT_EQ(PresetWord(3), "insane");
    EXPECT_EQ(PresetWord(-1), "");
    EXPECT_EQ(PresetWord(4), "");
}

struct TBitrateCase
{
    const char* Name;
    const char* Text;
    const char* Expected;
};

class OpusBitrate : public ::testing::TestWithParam<TBitrateCase>
{
};

TEST_P(OpusBitrate, IsClamped)
{
    EXPECT_EQ(ClampOpusBitrate(GetParam().Text), std::string(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpusBitrate,
    ::testing::Values(TBitrateCase{"Default", "96000", "96000"}, TBitrateCase{"TooLow", "12", "40000"},
                      TBitrateCase{"TooHigh", "500000", "320000"},
                      TBitrateCase{"BeyondFloatRange", "1e39", "320000"},
                      TBitrateCase{"NotNumber", "fast", "96000"}, TBitrateCase{"Empty", "", "96000"},
                      TBitrateCase{"Bounds", "320000", "320000"},
                      TBitrateCase{"Fraction", "128000.5", "128000.5"},
                      TBitrateCase{"Exponent", "1.5e5", "150000"}),
    [](const ::testing::TestParamInfo<TBitrateCase>& p) { return std::string(p.param.Name); });

struct TLevelTextCase
{
    const char* Name;
    TLevelTexts Texts;
    const char* ErrorPart; // "" when read
    double Target, TruePeak, Dialogue;
};

class LevelFrameTexts : public ::testing::TestWithParam<TLevelTextCase>
{
};

TEST_P(LevelFrameTexts, AreReadWithTheirUnitsOrNamed)
{
    const TLevelTextCase& c = GetParam();
    TLevelSettings level;
    level.DialogueDb = 1.5; // left as it was when the texts are refused
    const std::string error = ReadLevelTexts(c.Texts, level);
    if (*c.ErrorPart != '\0')
    {
        EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
        EXPECT_EQ(level.DialogueDb, 1.5);
        return;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(level.TargetLufs, c.Target);
    EXPECT_EQ(level.CeilingDbtp, c.TruePeak);
    EXPECT_EQ(level.DialogueDb, c.Dialogue);
}

TLevelTexts Texts(bool loudness, const char* target, const char* truePeak, const char* dialogue, int drc = 0)
{
    TLevelTexts t;
    t.Loudness = loudness;
    t.Target = target;
    t.TruePeak = truePeak;
    t.Dialogue = dialogue;
    t.DynamicRange = drc;
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelFrameTexts,
    ::testing::Values(
        TLevelTextCase{"Items", Texts(true, "-18 LUFS", "-1", "+6 dB"), "", -18, -1, 6},
        TLevelTextCase{"PlainNumbers", Texts(true, " -20.5 ", "-2 dBTP", "3", 2), "", -20.5, -2, 3},
        TLevelTextCase{"UnitCase", Texts(true, "-23 lufs", "-1", "0 DB"), "", -23, -1, 0},
        TLevelTextCase{"TargetNotNumber", Texts(true, "loud", "-1", "0 dB"), "loudness target \"loud\"", 0, 0,
                       0},
        TLevelTextCase{"CommaDecimal", Texts(true, "-16,5", "-1", "0 dB"), "not a number", 0, 0, 0},
        TLevelTextCase{"TargetOutOfRange", Texts(true, "-3", "-1", "0 dB"), "must lie from -50.0", 0, 0, 0},
        TLevelTextCase{"CeilingOutOfRange", Texts(true, "-16", "+1", "0 dB"), "true-peak ceiling", 0, 0, 0},
        TLevelTextCase{"LiftOutOfRange", Texts(false, "-16", "-1", "+13 dB"), "dialogue lift", 0, 0, 0},
        TLevelTextCase{"StaleTargetWithPeak", Texts(false, "-99", "5", "0 dB"), "", -99, 5, 0},
        TLevelTextCase{"NoDrcChoice", Texts(false, "-16", "-1", "0 dB", -1), "dynamic range", 0, 0, 0}),
    [](const ::testing::TestParamInfo<TLevelTextCase>& p) { return std::string(p.param.Name); });

TEST(LevelFrameTexts, ShowTheOfferedItemsForOfferedValues)
{
    TLevelSettings level;
    level.TargetLufs = -23;
    level.DialogueDb = 6;
    const TLevelTexts texts = LevelTextsOf(level);
    EXPECT_EQ(texts.Target, "-23 LUFS");
    EXPECT_EQ(texts.Dialogue, "+6 dB");
    EXPECT_EQ(texts.TruePeak, "-1");
    level.TargetLufs = -19.5;
    EXPECT_EQ(LevelTextsOf(level).Target, "-19.5");
    TLevelSettings back;
    EXPECT_EQ(ReadLevelTexts(LevelTextsOf(level), back), "");
    EXPECT_EQ(back.TargetLufs, -19.5);
    EXPECT_EQ(back.DialogueDb, 6.0);
}

struct TFilmSetupCase
{
    const char* Name;
    std::vector<bool> HasVideo;
    EFilmContainer Container;
    bool Enabled;
    const char* Proposed;
};

class FilmChoiceOffered : public ::testing::TestWithParam<TFilmSetupCase>
{
};

// The copy's name is the first film's, wherever it stands in the batch.
TEST_P(FilmChoiceOffered, OnlyWithVideoAndNamesTheFirstFilm)
{
    const TFilmSetupCase& c = GetParam();
    const std::vector<std::string> files = {"/music/song.flac", "/films/Big Film.mkv", "/films/other.mp4"};
    const TFilmChoiceSetup setup = PrepareFilmChoice(
        std::vector<std::string>(files.begin(), files.begin() + c.HasVideo.size()), c.HasVideo, c.Container);
    EXPECT_EQ(setup.Enabled, c.Enabled);
    EXPECT_EQ(setup.ProposedName, c.Proposed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmChoiceOffered,
    ::testing::Values(
        TFilmSetupCase{"NoVideo", {false}, EFilmContainer::Matroska, false, ""},
        TFilmSetupCase{"NoFiles", {}, EFilmContainer::Matroska, false, ""},
        TFilmSetupCase{
            "SecondIsAFilm", {false, true, true}, EFilmContainer::Matroska, true, "Big Film.headphones.mkv"},
        TFilmSetupCase{"Mp4", {false, false, true}, EFilmContainer::Mp4, true, "other.headphones.mp4"}),
    [](const ::testing::TestParamInfo<TFilmSetupCase>& p) { return std::string(p.param.Name); });

TEST(FilmCopyNotice, NamesEachCopyWithWhatItLeavesOutThenWhatItReplaces)
{
    EXPECT_EQ(FilmCopyNotice({}, {}), "");
    EXPECT_EQ(FilmCopyNotice({{"/out/a.headphones.mp4",
                               {"Left out: stream 3 (subtitle, dvd_subtitle): x",
                                "Left out: stream 5 (attachment, ttf): y"}},
                              {"/out/b.headphones.mp4", {}}},
                             {"/out/c.headphones.mp4"}),
              "a.headphones.mp4: Left out: stream 3 (subtitle, dvd_subtitle): x\n"
              "a.headphones.mp4: Left out: stream 5 (attachment, ttf): y\n"
              "c.headphones.mp4 exists and will be replaced by the new copy");
}

struct TProgressCase
{
    const char* Name;
    const char* Line;
    const char* Progress;
};

class FilmCopyProgressLine : public ::testing::TestWithParam<TProgressCase>
{
};

TEST_P(FilmCopyProgressLine, IsTheClockOfFfmpegsStatus)
{
    EXPECT_EQ(FilmCopyProgress(GetParam().Line), GetParam().Progress);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmCopyProgressLine,
    ::testing::Values(TProgressCase{"Status",
                                    "size=    1024kB time=01:02:03.50 bitrate= 135.2kbits/s speed= 250x",
                                    "01:02:03"},
                      TProgressCase{"AtTheEnd", "size=1kB time=00:00:09", "00:00:09"},
                      TProgressCase{"NotYet", "size=       0kB time=N/A bitrate=N/A speed=N/A", ""},
                      TProgressCase{"OtherLine", "Stream mapping:", ""},
                      TProgressCase{"Cut", "size=1kB time=00:0", ""}),
    [](const ::testing::TestParamInfo<TProgressCase>& p) { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
