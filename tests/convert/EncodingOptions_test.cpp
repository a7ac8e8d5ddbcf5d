/*
 * Tests the pure decision functions behind the encoding options window. OptionsWindowNeeded
 * decides whether the window appears from the file count, the extension and the sample rate.
 * PrepareOptionsWindow turns the count, the extension and the probed tags into the enabled,
 * checked and filled state of each control. PresetWord maps a preset index to its quality word,
 * and ClampOpusBitrate cleans the Opus bitrate text. Nothing here touches a real window, so each
 * case compares plain values.
 */
#include "convert/EncodingOptions.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

// Shown is the expected result of OptionsWindowNeeded for a file count, extension and sample rate.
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

// The window is skipped only for one .wav file at 44100, in any letter case; another rate, any
// other format or more than one file shows it.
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

// Every case gets the same probed tags, so the tag fields only differ by whether the row expects
// them to be copied.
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
    // The first check box starts unticked in every case, so it is tested directly instead of
    // through the row.
    EXPECT_FALSE(got.CheckBox1Checked);
    EXPECT_EQ(got.CheckBox2Checked, want.CheckBox2Checked);
    EXPECT_EQ(got.CheckBox2Enabled, want.CheckBox2Enabled);
    EXPECT_EQ(got.CompressionEnabled, want.CompressionEnabled);
    EXPECT_EQ(got.OpusEditEnabled, want.OpusEditEnabled);
}

// Builds an expected setup in the argument order edits, edits enabled, box 2 ticked, box 2
// enabled, compression, Opus edit.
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

// Tag edits are filled and enabled only for a single non-wav file; several files leave them empty.
// Box 2 is ticked and enabled for any non-wav format. Compression is enabled only for mp3, and the
// Opus edit only for opus, whatever the case of the extension.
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

// Indexes 0 to 3 give the four quality words, and any index outside that range gives an empty
// word.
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

// Values are limited to 40000..320000, and an empty or non-numeric text gives 96000. A value too
// large for a float, 1e39, still clamps to the top. A fraction inside the range is kept as
// written, while 1.5e5 comes back as 150000.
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

} // namespace
} // namespace sonvexa
