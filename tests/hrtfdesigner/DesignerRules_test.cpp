// The designer's text rules: the two lists read and rewritten, the numeric edits normalised with a
// point whatever the locale, the checks before a test, and the .hrtf file saved and opened.
#include "hrtfdesigner/DesignerRules.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/LocaleTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using Lines = std::vector<std::string>;

// The rows of the default image: nine lines are skipped, as many as precede the rows in the saved
// layout checked below (header, name, six edits, row count). The two empty lines appended here are
// the ones the first table case expects the rewrite to drop.
Lines DefaultMemo1()
{
    Lines lines(DefaultHRTFImage().begin() + 9, DefaultHRTFImage().end());
    lines.push_back("");
    lines.push_back("");
    return lines;
}

// ---- the table list ----------------------------------------------------------------------------

struct TRowsCase
{
    const char* Name;
    // Memo is the text as typed; Rewritten is what RowsToMemo gives back after MemoToRows has
    // accepted or dropped each line.
    Lines Memo;
    Lines Rewritten;
};

class TableMemo : public ::testing::TestWithParam<TRowsCase>
{
};

TEST_P(TableMemo, IsRewrittenAsTheAcceptedRows)
{
    // A round trip through parsing and rewriting, compared line for line.
    EXPECT_EQ(RowsToMemo(MemoToRows(GetParam().Memo)), GetParam().Rewritten);
}

// Rewritten rows print the frequency in five digits and values with three decimals. A table
// starting above 0 Hz gains a "00000 1.000 1.000" row. Commas separate fields, minus signs are
// dropped (-0.25 gives 0.250), text after the values is ignored, and lines with two fields or a
// text frequency vanish. A last row below 24000 repeats its values there; past 24000 they are
// interpolated: 0.3 at 20000 to 0.1 at 30000 gives 0.3 - 0.2 x 4000/10000 = 0.220. The first row
// of a repeated frequency wins, and no valid line gives no rows at all.
INSTANTIATE_TEST_SUITE_P(
    Designer, TableMemo,
    ::testing::Values(
        TRowsCase{"DefaultsLoseTheirEmptyLines", DefaultMemo1(),
                  Lines(DefaultHRTFImage().begin() + 9, DefaultHRTFImage().end())},
        TRowsCase{"StartAt345GainsA0HzRow",
                  {"00345 0.450 0.280", "24000 0.2 0.05"},
                  {"00000 1.000 1.000", "00345 0.450 0.280", "24000 0.200 0.050"}},
        TRowsCase{"TwoFieldsAndTextDropped",
                  {"0 0.85 0.7", "345 0.45", "abc 0.1 0.1", "689,0.27,,0.14", "13000 -0.25 0.06 extra"},
                  {"00000 0.850 0.700", "00689 0.270 0.140", "13000 0.250 0.060", "24000 0.250 0.060"}},
        TRowsCase{"PastTheEndInterpolatedTo24000",
                  {"0 1 1", "20000 0.3 0.3", "30000 0.1 0.1"},
                  {"00000 1.000 1.000", "20000 0.300 0.300", "24000 0.220 0.220"}},
        TRowsCase{"DuplicateFrequencyFirstWins",
                  {"0 1 1", "0 0.5 0.5", "24000 1 1"},
                  {"00000 1.000 1.000", "24000 1.000 1.000"}},
        TRowsCase{"NoValidLineGivesNoRows", {"", "x y z", "1 2"}, {}}),
    [](const ::testing::TestParamInfo<TRowsCase>& p) { return std::string(p.param.Name); });

// ---- the band list -----------------------------------------------------------------------------

struct TBandCase
{
    const char* Name;
    Lines Memo;
    Lines Rewritten;
};

class BandMemo : public ::testing::TestWithParam<TBandCase>
{
};

TEST_P(BandMemo, KeepsTheBandsWithinTheLimits)
{
    // Bands take the same round trip, rewritten as a five-digit frequency and a five-digit width.
    EXPECT_EQ(BandsToMemo(MemoToBands(GetParam().Memo)), GetParam().Rewritten);
}

// An empty or blank memo, or one with no valid line, becomes the single band "01000 00001".
// Frequencies must lie from 2 to 21999 Hz, so 22000 and 1 are dropped, and the typed order is
// kept. Widths are held to 1..22000 (0 gives 1, 30000 gives 22000), minus signs are dropped (-20
// gives 20), commas split fields, text after the width is ignored, and a decimal point, exponent
// or lone field drops the line.
INSTANTIATE_TEST_SUITE_P(
    Designer, BandMemo,
    ::testing::Values(
        TBandCase{"EmptyGives1000HzWidth1", {}, {"01000 00001"}},
        TBandCase{"OnlyBlankLinesGive1000HzWidth1", {"", "  "}, {"01000 00001"}},
        TBandCase{"DefaultKept", {"01000 00001"}, {"01000 00001"}},
        TBandCase{
            "22000And1HzDropped", {"22000 10", "1 10", "21999 10", "2 10"}, {"21999 00010", "00002 00010"}},
        TBandCase{"WidthsLimited",
                  {"500 0", "600 30000", "700 -20"},
                  {"00500 00001", "00600 22000", "00700 00020"}},
        TBandCase{"SignsDroppedAndCommasSplit", {"-800,50", "900 5 extra"}, {"00800 00050", "00900 00005"}},
        TBandCase{"NotIntegersDropped", {"1000.5 10", "1000", "x 1", "2000 1e2"}, {"01000 00001"}}),
    [](const ::testing::TestParamInfo<TBandCase>& p) { return std::string(p.param.Name); });

// ---- the edits ---------------------------------------------------------------------------------

struct TEditCase
{
    const char* Name;
    // In holds the texts as typed, Out the texts NormaliseEdits leaves behind; BeepSize and
    // SampleRate are the numbers it stores in the values.
    TDesignerEdits In;
    TDesignerEdits Out;
    int BeepSize;
    int SampleRate;
};

// Only these six texts are set, in this order; NameOf and DelayRear keep TDesignerEdits' defaults.
TDesignerEdits Edits(std::string front, std::string back, std::string beep, std::string rate,
                     std::string length, std::string filter)
{
    TDesignerEdits e;
    e.DelayFront = front;
    e.DelayBack = back;
    e.BeepLength = beep;
    e.SampleFreq = rate;
    e.TestLength = length;
    e.FilterLength = filter;
    return e;
}

// Parameterised by a locale name (see its instantiation), so the whole case table runs once per
// locale.
class EditRewrite : public test::TLocaleTest
{
};

// Every case runs under each locale: the rewrite keeps a point.
const TEditCase EditCases[] = {
    {"Defaults", Edits("1.59e-4", "6.0e-4", "16384", "44100", "5", "512"),
     Edits("1.59e-4", "6.00e-4", "16384", "44100", "5", "512"), 16384, 44100},
    {"RoundedUp", Edits("0.0002", "1e-3", "10000", " 48000 ", "2.50", "500"),
     Edits("2.00e-4", "1.00e-3", "16384", "48000", "2.5", "512"), 16384, 48000},
    {"ZeroAndNegativeBecome8", Edits("0", "-6e-4", "0", "0", "0.1", "-5"),
     Edits("0.00e+0", "-6.00e-4", "8", "0", "0.1", "8"), 8, 0},
    {"LargestRoundable", Edits("1.59e-4", "6.0e-4", "1073741824", "44100", "5", "9"),
     Edits("1.59e-4", "6.00e-4", "1073741824", "44100", "5", "16"), 1 << 30, 44100},
};

// Delays come back with three significant digits in e-notation ("6.0e-4" gives "6.00e-4", "0"
// gives "0.00e+0"), and "1.59e-4" is unchanged. BeepLength and FilterLength round up to a power of
// two with 8 as the floor: 10000 gives 16384, 500 gives 512, 9 gives 16, 0 and -5 give 8, and 2^30
// is kept. SampleFreq is only trimmed, so 0 stays 0 here; its range is refused later by
// CheckTestValues. TestLength loses trailing zeros: "2.50" gives "2.5".
TEST_P(EditRewrite, GivesTheDescribedTexts)
{
    // Each locale runs every case; c.Name in the messages tells which case failed.
    for (const TEditCase& c : EditCases)
    {
        TDesignerEdits edits = c.In;
        TDesignerValues values;
        NormaliseEdits(edits, values);
        EXPECT_EQ(edits.DelayFront, c.Out.DelayFront) << c.Name;
        EXPECT_EQ(edits.DelayBack, c.Out.DelayBack) << c.Name;
        EXPECT_EQ(edits.BeepLength, c.Out.BeepLength) << c.Name;
        EXPECT_EQ(edits.SampleFreq, c.Out.SampleFreq) << c.Name;
        EXPECT_EQ(edits.TestLength, c.Out.TestLength) << c.Name;
        EXPECT_EQ(edits.FilterLength, c.Out.FilterLength) << c.Name;
        EXPECT_EQ(values.BeepSize, c.BeepSize) << c.Name;
        EXPECT_EQ(values.SampleRate, c.SampleRate) << c.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Designer, EditRewrite, ::testing::Values("C", "de_DE.UTF-8", "fr_FR.UTF-8"),
                         test::LocaleName);

TEST(NormaliseEdits, StopsAtTheFirstTextThatDoesNotConvert)
{
    // "44,100" is not an integer text, so the SampleFreq step throws after DelayFront, TestLength
    // and BeepLength have been rewritten ("5.0" to "5", "10000" to "16384").
    TDesignerEdits edits = Edits("6.0e-4", "6.0e-4", "10000", "44,100", "5.0", "512");
    TDesignerValues values;
    EXPECT_THROW(NormaliseEdits(edits, values), EConvertError);
    // Steps before the sample rate are rewritten, the rest is not.
    EXPECT_EQ(edits.DelayFront, "6.00e-4");
    EXPECT_EQ(edits.TestLength, "5");
    EXPECT_EQ(edits.BeepLength, "16384");
    EXPECT_EQ(edits.SampleFreq, "44,100");

    TDesignerEdits comma = Edits("1,59e-4", "6.0e-4", "1", "1", "1", "1");
    // DelayFront fails before DelayBack is reached, so DelayBack keeps its typed "6.0e-4".
    EXPECT_THROW(NormaliseEdits(comma, values), EConvertError);
    EXPECT_EQ(comma.DelayBack, "6.0e-4");
}

// Each field in turn is the only bad one; "1e4" is refused as an integer text, and an empty
// FilterLength does not convert either.
TEST(NormaliseEdits, AnEditThatDoesNotConvertIsNamed)
{
    const struct
    {
        const char* Field;
        TDesignerEdits Edits;
    } cases[] = {
        {"DelayFront", Edits("x", "6.0e-4", "10000", "44100", "5.0", "512")},
        {"DelayBack", Edits("6.0e-4", "1,5", "10000", "44100", "5.0", "512")},
        {"TestLength", Edits("6.0e-4", "6.0e-4", "10000", "44100", "five", "512")},
        {"BeepLength", Edits("6.0e-4", "6.0e-4", "1e4", "44100", "5.0", "512")},
        {"SampleFreq", Edits("6.0e-4", "6.0e-4", "10000", "44,100", "5.0", "512")},
        {"FilterLength", Edits("6.0e-4", "6.0e-4", "10000", "44100", "5.0", "")},
    };
    for (const auto& c : cases)
    {
        TDesignerEdits edits = c.Edits;
        TDesignerValues values;
        try
        {
            NormaliseEdits(edits, values);
            // ADD_FAILURE rather than FAIL, so the remaining fields are still tried.
            ADD_FAILURE() << c.Field << ": no error";
        }
        catch (const EConvertError& e)
        {
            // rfind from position 0 is a starts-with test: the message must begin with the field
            // name and ": ".
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.Field) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(NormaliseEdits, LengthAbove2To30IsRefusedWithAMessage)
{
    // 2^30 + 1 would round up to 2^31; it is refused as EDesignerInput, not EConvertError, and the
    // message names BeepLength.
    TDesignerEdits edits = Edits("1e-4", "1e-4", "1073741825", "44100", "5", "512");
    TDesignerValues values;
    try
    {
        NormaliseEdits(edits, values);
        FAIL() << "no error";
    }
    catch (const EDesignerInput& e)
    {
        EXPECT_NE(std::string(e.what()).find("BeepLength"), std::string::npos);
    }
}

// ---- checks before a test ----------------------------------------------------------------------

struct TCheckCase
{
    const char* Name;
    // The values go to CheckTestValues directly, without any texts; Side set also checks
    // DelayBack.
    int SampleRate;
    int BeepSize;
    float Front;
    float Back;
    float Seconds;
    bool Side;
    const char* MessageStart; // "" when the test may go on
};

class TestChecks : public ::testing::TestWithParam<TCheckCase>
{
};

TEST_P(TestChecks, RefuseWhatCannotMakeATestSound)
{
    const TCheckCase& c = GetParam();
    TDesignerValues values;
    values.SampleRate = c.SampleRate;
    values.BeepSize = c.BeepSize;
    values.FrontDelay = c.Front;
    values.BackDelay = c.Back;
    values.TestSeconds = c.Seconds;
    const std::string message = CheckTestValues(values, c.Side);
    // An empty MessageStart means no message at all; otherwise only the message's start is
    // compared.
    if (*c.MessageStart == '\0')
        EXPECT_EQ(message, "");
    else
        EXPECT_EQ(message.rfind(c.MessageStart, 0), 0u) << message;
}

// The beep cases work out as 24608 frames / 8000 Hz = 3.076 s, so 3.08 s passes and 3.07 s is
// refused, and 4218880 frames / 48000 Hz = 87.89 s, so 88 passes and 60 is refused. SampleFreq
// must lie in 8000..48000 (7999 and 48001 are refused), a beep of 2^20 passes but 2^21 does not,
// each delay must lie within 0..1 second, a negative back delay counts only when Side is set, and
// 100000 seconds at 48000 Hz is too long.
INSTANTIATE_TEST_SUITE_P(
    Designer, TestChecks,
    ::testing::Values(
        TCheckCase{"Defaults", 44100, 16384, 1.59e-4f, 6e-4f, 5, false, ""},
        // The lowest values, with the shortest test that still holds one beep: 2 x 16 + 24576
        // frames at 8000 Hz.
        TCheckCase{"Lowest", 8000, 8, 0, 0, 3.08f, true, ""},
        TCheckCase{"NoBeepFits", 8000, 8, 0, 0, 3.07f, true,
                   "TestLength is shorter than one beep (3.08 seconds"},
        TCheckCase{"ZeroLength", 44100, 16384, 1.59e-4f, 6e-4f, 0, false,
                   "TestLength is shorter than one beep"},
        // The longest beep fills 2 x 2^21 + 24576 frames: 87.9 s at 48000 Hz.
        TCheckCase{"Highest", 48000, 1 << 20, 1, 1, 88, false, ""},
        TCheckCase{"LongestBeepTooShort", 48000, 1 << 20, 1, 1, 60, false,
                   "TestLength is shorter than one beep (87.9"},
        TCheckCase{"RateZero", 0, 16384, 1.59e-4f, 6e-4f, 5, false, "SampleFreq must be between 8000"},
        TCheckCase{"RateTooLow", 7999, 16384, 1.59e-4f, 6e-4f, 5, false, "SampleFreq must be"},
        TCheckCase{"RateTooHigh", 48001, 16384, 1.59e-4f, 6e-4f, 5, false, "SampleFreq must be"},
        TCheckCase{"BeepTooLong", 44100, 1 << 21, 1.59e-4f, 6e-4f, 5, false, "BeepLength must not"},
        TCheckCase{"NegativeFrontDelay", 44100, 16384, -1e-3f, 6e-4f, 5, false, "DelayFront must"},
        TCheckCase{"NegativeBackDelayOnlyForSide", 44100, 16384, 1e-4f, -1e-3f, 5, false, ""},
        TCheckCase{"NegativeBackDelay", 44100, 16384, 1e-4f, -1e-3f, 5, true, "DelayBack must"},
        TCheckCase{"DelayAboveASecond", 44100, 16384, 1.5f, 6e-4f, 5, false, "DelayFront must"},
        TCheckCase{"WavWouldNotFit", 48000, 16384, 1e-4f, 1e-4f, 1e5f, false, "TestLength is too long"}),
    [](const ::testing::TestParamInfo<TCheckCase>& p) { return std::string(p.param.Name); });

// ---- the .hrtf file ----------------------------------------------------------------------------

TDesignerTexts SomeTexts()
{
    TDesignerTexts texts;
    texts.Edits = Edits("1.70e-4", "5.50e-4", "8192", "48000", "7.5", "256");
    texts.Edits.NameOf = "Jan de Vries";
    texts.Memo1 = {"00000 0.900 0.800", "00345 0.450 0.280", "24000 0.200 0.050"};
    texts.Memo2 = {"01000 00001", "02000 00100"};
    return texts;
}

TEST(HRTFFile, SaveLinesFollowTheFileLayout)
{
    // The header, the name, the six edits unchanged (DelayFront, DelayBack, BeepLength,
    // SampleFreq, TestLength, FilterLength), the row count and rows, then the band count and
    // bands: 15 lines here.
    const Lines lines = HRTFSaveLines(SomeTexts());
    const Lines expected = {"Sonvexa HRTF file versie 2",
                            "Jan de Vries",
                            "1.70e-4",
                            "5.50e-4",
                            "8192",
                            "48000",
                            "7.5",
                            "256",
                            "3",
                            "00000 0.900 0.800",
                            "00345 0.450 0.280",
                            "24000 0.200 0.050",
                            "2",
                            "01000 00001",
                            "02000 00100"};
    EXPECT_EQ(lines, expected);
}

TEST(HRTFFile, LineEndsInTheNameCannotShiftTheFile)
{
    TDesignerTexts texts = SomeTexts();
    // Each CR and LF becomes a space, so the name stays one line and every later line keeps its
    // place.
    texts.Edits.NameOf = "two\nlines\r";
    const Lines lines = HRTFSaveLines(texts);
    EXPECT_EQ(lines[1], "two lines ");
    EXPECT_EQ(lines.size(), HRTFSaveLines(SomeTexts()).size());
}

TEST(HRTFFile, SavedFileOpensToTheSameTextsAndLoadsAsASet)
{
    TDesignerTexts texts = SomeTexts();
    // The row count includes the empty line, which comes back as an empty line.
    texts.Memo1.push_back(""); // kept line for line, even an empty one
    const Lines lines = HRTFSaveLines(texts);
    TDesignerTexts opened;
    ASSERT_TRUE(HRTFOpenLines(lines, opened));
    EXPECT_EQ(opened.Edits.NameOf, texts.Edits.NameOf);
    EXPECT_EQ(opened.Edits.DelayFront, texts.Edits.DelayFront);
    EXPECT_EQ(opened.Edits.DelayBack, texts.Edits.DelayBack);
    EXPECT_EQ(opened.Edits.BeepLength, texts.Edits.BeepLength);
    EXPECT_EQ(opened.Edits.SampleFreq, texts.Edits.SampleFreq);
    EXPECT_EQ(opened.Edits.TestLength, texts.Edits.TestLength);
    EXPECT_EQ(opened.Edits.FilterLength, texts.Edits.FilterLength);
    EXPECT_EQ(opened.Memo1, texts.Memo1);
    EXPECT_EQ(opened.Memo2, texts.Memo2);

    // The class that loads sets reads the same file.
    const std::string path = TempDirectory() + "sonvexa-designer-" + std::to_string(::getpid()) + ".hrtf";
    {
        std::ofstream out(path);
        for (const std::string& line : HRTFSaveLines(SomeTexts()))
            out << line << '\n';
    }
    const THrtfSet set = THrtfSet::CreateFromFile(path);
    // Removed before the checks, so an ASSERT that stops the test cannot leave it behind.
    std::filesystem::remove(path);
    EXPECT_EQ(set.Name, "Jan de Vries");
    EXPECT_FLOAT_EQ(set.DelayFront, 1.70e-4f);
    EXPECT_FLOAT_EQ(set.DelayBack, 5.50e-4f);
    ASSERT_EQ(set.Table.size(), 3u);
    EXPECT_FLOAT_EQ(set.Table[0].Front, 0.9f);
}

// The back column and the back delay: written by the designer, read back by it and by the class
// that loads sets alike; a table without them keeps its three columns.
TEST(HRTFFile, BackColumnAndBackDelayReadBackIdentically)
{
    TDesignerTexts texts = SomeTexts();
    // The middle row has front and side values only, the others a back value as well; DelayRear is
    // set here because Edits() does not set it.
    texts.Memo1 = {"00000 0.900 0.800 0.700", "06000 0.500 0.400", "24000 0.200 0.100 0.050"};
    texts.Edits.DelayRear = "3e-4";
    TDesignerValues values;
    NormaliseEdits(texts.Edits, values);
    // NormaliseEdits rewrites DelayRear like the other delays and stores its number in RearDelay.
    EXPECT_EQ(texts.Edits.DelayRear, "3.00e-4");
    EXPECT_FLOAT_EQ(values.RearDelay, 3.0e-4f);
    texts.Memo1 = RowsToMemo(MemoToRows(texts.Memo1));
    // The row without a back value shows the derived one: the front value under the shading.
    EXPECT_EQ(texts.Memo1,
              (Lines{"00000 0.900 0.800 0.700", "06000 0.500 0.400 0.235", "24000 0.200 0.100 0.050"}));

    TDesignerTexts opened;
    ASSERT_TRUE(HRTFOpenLines(HRTFSaveLines(texts), opened));
    // The four-column table and the rear delay survive saving and opening.
    EXPECT_EQ(opened.Memo1, texts.Memo1);
    EXPECT_EQ(opened.Edits.DelayRear, "3.00e-4");

    const std::string path =
        TempDirectory() + "sonvexa-designer-back-" + std::to_string(::getpid()) + ".hrtf";
    {
        std::ofstream out(path);
        for (const std::string& line : HRTFSaveLines(texts))
            out << line << '\n';
    }
    const THrtfSet set = THrtfSet::CreateFromFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(set.Table.size(), 3u);
    // The loader reads the derived back value of the middle row and the rear delay the file holds.
    EXPECT_FLOAT_EQ(set.Table[1].Rear, 0.235f);
    EXPECT_FLOAT_EQ(set.RearDelay(), 3.0e-4f);

    // Without a back value anywhere the table and the file stay as they were.
    EXPECT_EQ(RowsToMemo(MemoToRows({"00000 0.900 0.800", "24000 0.200 0.100"})),
              (Lines{"00000 0.900 0.800", "24000 0.200 0.100"}));
    // With DelayRear cleared and three rows, the saved file has as many lines as SomeTexts' own
    // (15 - 3 + 3 = 15): an empty DelayRear adds no line.
    texts.Edits.DelayRear.clear();
    EXPECT_EQ(HRTFSaveLines(texts).size(), HRTFSaveLines(SomeTexts()).size() - SomeTexts().Memo1.size() + 3);
}

TEST(TestChecksBack, TheBackTestChecksTheBackDelay)
{
    TDesignerEdits edits;
    TDesignerValues values;
    // Default edits normalise without an error, and their values pass the back check.
    NormaliseEdits(edits, values);
    EXPECT_EQ(CheckTestValuesFor(values, TTestSpeaker::Back), "");
    // A rear delay of 2 s fails the back check's 0..1 range but does not concern the front check.
    values.RearDelay = 2.0f;
    EXPECT_EQ(CheckTestValuesFor(values, TTestSpeaker::Back), "DelayRear must be between 0 and 1 second.");
    EXPECT_EQ(CheckTestValuesFor(values, TTestSpeaker::Front), "");
    values.RearDelay = -1.0f; // none given: the front delay is the back one
    values.FrontDelay = -1e-4f;
    // The message names DelayFront, not DelayRear.
    EXPECT_EQ(CheckTestValuesFor(values, TTestSpeaker::Back), "DelayFront must be between 0 and 1 second.");
}

struct TOpenCase
{
    const char* Name;
    Lines File;
    // "convert" expects EConvertError, "index" EListIndexError, and "" a plain return compared
    // with Opened.
    const char* Error; // "" none, "convert", "index"
    bool Opened;
};

class OpenFile : public ::testing::TestWithParam<TOpenCase>
{
};

TEST_P(OpenFile, ChangesAllOrNothing)
{
    const TOpenCase& c = GetParam();
    TDesignerTexts texts = SomeTexts();
    // The texts as saved before, so it can be shown afterwards that nothing changed.
    const Lines before = HRTFSaveLines(texts);
    const std::string error = c.Error;
    if (error == "convert")
        EXPECT_THROW(HRTFOpenLines(c.File, texts), EConvertError);
    else if (error == "index")
        EXPECT_THROW(HRTFOpenLines(c.File, texts), EListIndexError);
    else
        EXPECT_EQ(HRTFOpenLines(c.File, texts), c.Opened);
    // On a false return or an exception the texts must save exactly as before: opening changes all
    // or nothing, never a part.
    if (!c.Opened)
    {
        EXPECT_EQ(HRTFSaveLines(texts), before);
    }
}

// The eight lines before the table count: header, name and six edits.
const Lines Head = {"Sonvexa HRTF file versie 2", "N", "1e-4", "2e-4", "16", "44100", "5", "512"};

Lines With(Lines tail)
{
    Lines lines = Head;
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// The header match is case-sensitive, and an empty file or a wrong header returns false without
// throwing. Counts larger than the lines that follow, a missing band count or a negative count
// throw EListIndexError; a count that is not an integer throws EConvertError. Counts of zero give
// empty lists and a successful open.
INSTANTIATE_TEST_SUITE_P(
    Designer, OpenFile,
    ::testing::Values(TOpenCase{"NoHeader", {"sonvexa hrtf file versie 2", "N"}, "", false},
                      TOpenCase{"EmptyFile", {}, "", false},
                      TOpenCase{"Complete", With({"1", "0 1 1", "1", "01000 00001"}), "", true},
                      TOpenCase{"EmptyLists", With({"0", "0"}), "", true},
                      TOpenCase{"ShortTable", With({"3", "0 1 1"}), "index", false},
                      TOpenCase{"NoBandSection", With({"1", "0 1 1"}), "index", false},
                      TOpenCase{"ShortBands", With({"0", "2", "01000 00001"}), "index", false},
                      TOpenCase{"CutAfterTheEdits", Head, "index", false},
                      TOpenCase{"CountNotAnInteger", With({"x", "0"}), "convert", false},
                      TOpenCase{"NegativeCount", With({"-1", "0"}), "index", false}),
    [](const ::testing::TestParamInfo<TOpenCase>& p) { return std::string(p.param.Name); });

// ---- the curve picture -------------------------------------------------------------------------

TEST(CurvePicture, ShowsTheTableAsItParsesNow)
{
    TDesignerTexts texts;
    texts.Memo1 = DefaultMemo1();
    texts.Memo2 = {"01000 00100", "junk"};
    const TCurvePicture picture = MakeCurvePicture(texts);
    EXPECT_EQ(picture.SampleRate, 44100);
    ASSERT_EQ(picture.FrontCurve.size(), 65u);
    EXPECT_FLOAT_EQ(picture.FrontCurve[0], 0.85f);
    EXPECT_NEAR(picture.SideCurve[1], 0.2806f, 1e-4);
    ASSERT_EQ(picture.FrontImpulse.size(), 65u);
    EXPECT_NEAR(picture.FrontImpulse[0], 0.2438f, 1e-4);
    EXPECT_EQ(picture.FrontDelaySamples, 7);
    // 6.0e-4 s at 44100 Hz is 26.46 samples, shown as 26, matching the DelayBack text checked
    // below.
    EXPECT_EQ(picture.SideDelaySamples, 26);
    ASSERT_EQ(picture.Bands.size(), 1u);
    // "junk" is dropped, leaving the one band of width 100.
    EXPECT_EQ(picture.Bands[0].Width, 100);
    // The texts themselves are not rewritten.
    EXPECT_EQ(texts.Edits.DelayBack, "6.0e-4");

    // Each bad copy starts from the good texts, so only one thing is wrong: no valid table row or
    // a rate of 96000 throws EDesignerInput, while an unconvertible delay throws EConvertError.
    TDesignerTexts bad = texts;
    bad.Memo1 = {"nothing here"};
    EXPECT_THROW(MakeCurvePicture(bad), EDesignerInput);
    bad = texts;
    bad.Edits.SampleFreq = "96000";
    EXPECT_THROW(MakeCurvePicture(bad), EDesignerInput);
    bad = texts;
    bad.Edits.DelayFront = "abc";
    EXPECT_THROW(MakeCurvePicture(bad), EConvertError);
}

// ---- where the curve window opens ---------------------------------------------------------------

struct TPlaceCase
{
    const char* Name;
    TScreenRect Screen, Owner;
    // The busy rectangle shares the owner's left, top and width.
    int BusyHeight; // the designer's busy part: its top, this high, its full width
    TScreenRect Expected;
};

class CurvePlacement : public ::testing::TestWithParam<TPlaceCase>
{
};

bool Overlap(const TScreenRect& a, const TScreenRect& b)
{
    // Rectangles are half-open: touching edges do not count, so a window starting at the owner's
    // right edge is clear of it.
    return a.Left < b.Left + b.Width && b.Left < a.Left + a.Width && a.Top < b.Top + b.Height &&
           b.Top < a.Top + a.Height;
}

TEST_P(CurvePlacement, LeavesTheDesignersFieldsFree)
{
    const TPlaceCase& c = GetParam();
    const TScreenRect busy{c.Owner.Left, c.Owner.Top, c.Owner.Width, c.BusyHeight};
    // The expected window is 760 x 560 in every case except where the room below the fields is
    // smaller.
    const TScreenRect got = PlaceBeside(c.Screen, c.Owner, busy, 760, 560, 360, 240);
    EXPECT_EQ(got.Left, c.Expected.Left);
    EXPECT_EQ(got.Top, c.Expected.Top);
    EXPECT_EQ(got.Width, c.Expected.Width);
    EXPECT_EQ(got.Height, c.Expected.Height);
    // On the screen, and clear of the fields whenever there is room for that.
    EXPECT_GE(got.Left, c.Screen.Left);
    EXPECT_GE(got.Top, c.Screen.Top);
    EXPECT_LE(got.Left + got.Width, c.Screen.Left + c.Screen.Width);
    EXPECT_LE(got.Top + got.Height, c.Screen.Top + c.Screen.Height);
    // When the owner fills the screen no place avoids the fields, so only the on-screen checks
    // apply.
    if (std::string(c.Name) != "NoRoomAnywhere")
    {
        EXPECT_FALSE(Overlap(got, busy));
    }
}

// Worked placements: right of the owner at 10 + 976 = 986, and left of it at 900 - 760 = 140.
// Below the fields at 0 + 420, where 420 + 560 = 980 fits 1024, and at 100 + 460 = 560 with the
// height cut to 1024 - 560 = 464. On the second monitor at 1300 + 976 = 2276, ending at 3036
// within 1280 + 1920 = 3200. With no room, the bottom right corner at 1024 - 760 = 264 and 768 -
// 560 = 208.
INSTANTIATE_TEST_SUITE_P(
    Designer, CurvePlacement,
    ::testing::Values(
        // A wide screen: to the right of the designer, level with its top.
        TPlaceCase{"RightOfTheDesigner", {0, 0, 1920, 1080}, {10, 20, 976, 800}, 440, {986, 20, 760, 560}},
        // The designer at the right: to its left.
        TPlaceCase{"LeftOfTheDesigner", {0, 0, 1920, 1080}, {900, 100, 976, 800}, 440, {140, 100, 760, 560}},
        // 1280 x 1024 without a window manager (designer at 0,0): below the fields, over the usage text.
        TPlaceCase{"OverTheUsageText", {0, 0, 1280, 1024}, {0, 0, 966, 770}, 420, {0, 420, 760, 560}},
        // 1280 x 1024 with the designer centred: below the fields, as high as the room allows.
        TPlaceCase{
            "ShrunkBelowTheFields", {0, 0, 1280, 1024}, {152, 100, 976, 800}, 460, {152, 560, 760, 464}},
        // A second monitor to the right of the first.
        TPlaceCase{
            "OnTheOwnersMonitor", {1280, 0, 1920, 1080}, {1300, 0, 976, 800}, 440, {2276, 0, 760, 560}},
        // The designer fills the screen: the bottom right corner, away from the edits and table.
        TPlaceCase{"NoRoomAnywhere", {0, 0, 1024, 768}, {0, 0, 1024, 768}, 700, {264, 208, 760, 560}}),
    [](const ::testing::TestParamInfo<TPlaceCase>& p) { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
