/*
 * Tests loading and use of head-response sets. A text file with a fixed header line, name, two
 * delays, several setup lines, a row count and rows of frequency plus front and side damping is
 * read into a table. Missing or foreign files quietly give the built-in default set, while files
 * that carry the header but hold bad values raise EHRTFLoadError, naming the file and the line.
 * Also covered: table normalisation (an added 0 Hz row and a closing 24000 Hz row), row parsing,
 * the optional back column and back delay, 65-entry curves, turning a curve into an impulse, delay
 * rounding, and reading under locales that use a decimal comma.
 */
#include "dsp/HrtfSet.h"
#include "platform/Paths.h"
#include "support/LocaleTest.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace sonvexa
{
namespace
{

constexpr double Pi = 3.14159265358979323846;

// A private directory for the .hrtf files a test writes; removed with everything in it.
class TempDir
{
public:
    // mkdtemp replaces the trailing XXXXXX in place, hence pattern.data(). A failure throws so no
    // test writes outside a private directory, and the trailing '/' lets file names be appended
    // directly.
    TempDir()
    {
        std::string pattern = TempDirectory() + "sonvexa-dsp-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern + "/";
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string file = Path + name;
        // Binary mode writes "\r\n" and bare "\r" byte for byte, which the line-ending test relies
        // on.
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file;
    }
    std::string Path;
};

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    // The end marker follows every line, the last one included, so each file ends with a line
    // break.
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// The designer's layout: header, name, delays, beep length, rate, test length, filter length, rows.
std::string HrtfText(const std::vector<std::string>& rows, const std::string& count = "")
{
    // An empty count writes the real number of rows. Any other string is written as is, so tests
    // can announce too few or too many rows, or a non-integer. Filter length 512 is written, but
    // sets always keep 64.
    std::vector<std::string> lines = {HRTFFileHeader,
                                      "Mine",
                                      "2.00e-4",
                                      "5.50e-4",
                                      "16384",
                                      "44100",
                                      "5",
                                      "512",
                                      count.empty() ? std::to_string(rows.size()) : count};
    lines.insert(lines.end(), rows.begin(), rows.end());
    return Join(lines);
}

void ExpectDefaultSet(const THrtfSet& set)
{
    // The fallback every unreadable file must give: 14 rows from 0 to 24000 Hz, with these delays.
    EXPECT_EQ(set.Name, "Default");
    EXPECT_FLOAT_EQ(set.DelayFront, 1.59e-4f);
    EXPECT_FLOAT_EQ(set.DelayBack, 6.00e-4f);
    EXPECT_EQ(set.FilterLength, 64);
    ASSERT_EQ(set.Table.size(), 14u);
    EXPECT_EQ(set.Table.front().Freq, 0);
    EXPECT_EQ(set.Table[1].Freq, 345);
    EXPECT_FLOAT_EQ(set.Table[1].Front, 0.45f);
    EXPECT_FLOAT_EQ(set.Table[1].Side, 0.28f);
    EXPECT_EQ(set.Table.back().Freq, 24000);
    EXPECT_FLOAT_EQ(set.Table.back().Front, 0.2f);
    EXPECT_FLOAT_EQ(set.Table.back().Side, 0.05f);
}

// ---- the default set and the loader ------------------------------------------------------------

TEST(HRTFDefaults, BuiltInImageAndSet)
{
    const auto& image = DefaultHRTFImage();
    // 23 lines: the header at index 0, the row count "14" at index 8, and the 14 rows at indices 9
    // .. 22; index 6 holds a single space.
    ASSERT_EQ(image.size(), 23u);
    EXPECT_EQ(image[0], "Sonvexa HRTF file versie 2");
    EXPECT_STREQ(HRTFFileHeader, "Sonvexa HRTF file versie 2");
    EXPECT_EQ(image[6], " ");
    EXPECT_EQ(image[8], "14");
    EXPECT_EQ(image[9], "00000 0.850 0.700");
    EXPECT_EQ(image[22], "24000 0.200 0.050");
    // An empty path also yields the defaults.
    ExpectDefaultSet(THrtfSet::CreateFromFile(""));
}

TEST(HRTFDefaults, MissingUnreadableAndForeignFilesGiveTheDefaults)
{
    TempDir dir;
    // A missing path, a directory, a header differing only in letter case and plain text all give
    // the defaults rather than an error, unlike the files with the header in BrokenCases.
    ExpectDefaultSet(THrtfSet::CreateFromFile(dir.Path + "missing.hrtf"));
    ExpectDefaultSet(THrtfSet::CreateFromFile(dir.Path)); // a directory
    std::string text = HrtfText({"00000 0.5 0.5", "24000 0.5 0.5"});
    text[0] = 's'; // differs only in letter case
    ExpectDefaultSet(THrtfSet::CreateFromFile(dir.Write("case.hrtf", text)));
    ExpectDefaultSet(THrtfSet::CreateFromFile(dir.Write("foreign.txt", "just some text\n")));
}

struct LoadCase
{
    const char* name;
    // Rows written below the header lines; expected is the table after loading and normalisation.
    std::vector<std::string> rows;
    std::vector<HRTFRec> expected;
};

class HRTFLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(HRTFLoad, TableRows)
{
    TempDir dir;
    const THrtfSet set = THrtfSet::CreateFromFile(dir.Write("set.hrtf", HrtfText(GetParam().rows)));
    EXPECT_EQ(set.Name, "Mine");
    EXPECT_FLOAT_EQ(set.DelayFront, 2.0e-4f);
    EXPECT_FLOAT_EQ(set.DelayBack, 5.5e-4f);
    EXPECT_EQ(set.FilterLength, 64); // line 7 said 512
    const auto& expected = GetParam().expected;
    ASSERT_EQ(set.Table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(set.Table[i].Freq, expected[i].Freq) << "row " << i;
        EXPECT_FLOAT_EQ(set.Table[i].Front, expected[i].Front) << "row " << i;
        EXPECT_FLOAT_EQ(set.Table[i].Side, expected[i].Side) << "row " << i;
    }
}

// When the first row is not 0 Hz, a 0 Hz row with gains 1, 1 is added. When the last row lies
// below 24000 Hz, a closing row copies it. When the last row lies above, 24000 Hz is interpolated
// from the last two rows: 0.3 + (0.1 − 0.3) · 4000/10000 = 0.22. Only the last row gets this, and
// only consecutive duplicate frequencies collapse. Signs are dropped. Rows with too few fields,
// non-decimal numbers or a dangling exponent are skipped.
const LoadCase LoadCases[] = {
    {"LeadingZeroRowAdded",
     {"00345 0.450 0.280", "24000 0.2 0.1"},
     {{0, 1, 1}, {345, 0.45f, 0.28f}, {24000, 0.2f, 0.1f}}},
    {"ClosingRowAdded",
     {"00000 0.9 0.8", "13000 0.250 0.060"},
     {{0, 0.9f, 0.8f}, {13000, 0.25f, 0.06f}, {24000, 0.25f, 0.06f}}},
    {"LastRowAt24000Kept", {"00000 0.9 0.8", "24000 0.3 0.2"}, {{0, 0.9f, 0.8f}, {24000, 0.3f, 0.2f}}},
    {"LastRowBeyond24000Interpolated",
     {"00000 0.9 0.8", "20000 0.3 0.3", "30000 0.1 0.1"},
     {{0, 0.9f, 0.8f}, {20000, 0.3f, 0.3f}, {24000, 0.22f, 0.22f}}},
    {"EarlierRowBeyond24000Untouched",
     {"00000 0.9 0.8", "30000 0.3 0.3", "20000 0.1 0.1"},
     {{0, 0.9f, 0.8f}, {30000, 0.3f, 0.3f}, {20000, 0.1f, 0.1f}, {24000, 0.1f, 0.1f}}},
    {"FirstOfConsecutiveDuplicatesWins",
     {"00000 0.9 0.8", "01000 0.5 0.4", "01000 0.6 0.6", "02000 0.3 0.2", "01000 0.7 0.7"},
     {{0, 0.9f, 0.8f}, {1000, 0.5f, 0.4f}, {2000, 0.3f, 0.2f}, {1000, 0.7f, 0.7f}, {24000, 0.7f, 0.7f}}},
    {"SignsDropped",
     {"-00345 -0.450 0.280", "24000 0.2 -0.1"},
     {{0, 1, 1}, {345, 0.45f, 0.28f}, {24000, 0.2f, 0.1f}}},
    {"ShortAndNonNumericRowsSkipped",
     {"00000 0.9 0.8", "00345 0.450", "00500 abc 0.1", "0x10 0.1 0.1", "00600 0.1 1.5e", "", "24000 0.2 0.1"},
     {{0, 0.9f, 0.8f}, {24000, 0.2f, 0.1f}}},
    {"CommasTabsAndExtraFields",
     {"0,0.9,0.8", "\t00500\t 0.5  0.4 extra words", "  01000 , 0.3 ,0.2", "24000 0.2 0.1"},
     {{0, 0.9f, 0.8f}, {500, 0.5f, 0.4f}, {1000, 0.3f, 0.2f}, {24000, 0.2f, 0.1f}}},
};

// The case name becomes the test name.
std::string LoadCaseName(const ::testing::TestParamInfo<LoadCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, HRTFLoad, ::testing::ValuesIn(LoadCases), LoadCaseName);

// A band section after the rows (a count, then band lines) and CRLF or bare CR line ends must load
// the same table.
TEST(HRTFLoadFile, BandSectionLineEndsAndShortCountsDoNotMatter)
{
    TempDir dir;
    const std::vector<std::string> rows = {"00000 0.850 0.700", "00345 0.450 0.280", "24000 0.200 0.050"};
    const std::string plain = HrtfText(rows);
    const THrtfSet a = THrtfSet::CreateFromFile(dir.Write("a.hrtf", plain));
    const THrtfSet withBands =
        THrtfSet::CreateFromFile(dir.Write("b.hrtf", plain + "2\n01000 00001\n04000 00010\n"));
    std::string crlf = plain, cr = plain;
    // p advances by 2 to step over the "\r\n" just inserted, so the same '\n' is not found again.
    for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2)
        crlf.replace(p, 1, "\r\n");
    for (char& c : cr)
        c = c == '\n' ? '\r' : c;
    const THrtfSet c = THrtfSet::CreateFromFile(dir.Write("c.hrtf", crlf));
    const THrtfSet d = THrtfSet::CreateFromFile(dir.Write("d.hrtf", cr));
    // A count smaller than the rows present reads only that many rows.
    const THrtfSet e = THrtfSet::CreateFromFile(dir.Write("e.hrtf", HrtfText(rows, "2")));
    // Compares only the name, the front delay and the row frequencies.
    for (const THrtfSet* other : {&withBands, &c, &d})
    {
        EXPECT_EQ(other->Name, a.Name);
        EXPECT_EQ(other->DelayFront, a.DelayFront);
        ASSERT_EQ(other->Table.size(), a.Table.size());
        for (std::size_t i = 0; i < a.Table.size(); ++i)
            EXPECT_EQ(other->Table[i].Freq, a.Table[i].Freq);
    }
    ASSERT_EQ(e.Table.size(), 3u);
    EXPECT_EQ(e.Table[2].Freq, 24000);
    EXPECT_FLOAT_EQ(e.Table[2].Front, 0.45f); // the 345 Hz row repeated
}

struct BrokenCase
{
    const char* name;
    std::string text;
    // Text that must appear in what(); the file's path has to appear as well.
    const char* messagePart;
};

class HRTFBrokenFile : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P(HRTFBrokenFile, RaisesALoadErrorWithAClearMessage)
{
    TempDir dir;
    const std::string file = dir.Write("broken.hrtf", GetParam().text);
    try
    {
        THrtfSet::CreateFromFile(file);
        ADD_FAILURE() << "loaded";
    }
    catch (const EHRTFLoadError& e)
    {
        EXPECT_NE(std::string(e.what()).find(GetParam().messagePart), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    // A failed load must leave the file in place.
    EXPECT_TRUE(FileExists(file)); // a bad file is reported, never touched
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // Replaces the first occurrence only. If `from` is absent, find returns npos and replace
    // throws std::out_of_range, which fails the test during setup.
    text.replace(text.find(from), from.size(), to);
    return text;
}

const std::string Good = HrtfText({"00000 0.9 0.8", "24000 0.2 0.1"});

const BrokenCase BrokenCases[] = {
    {"EmptyFile", "", "is empty"},
    {"HeaderOnly", std::string(HRTFFileHeader) + "\n", "is cut short: it has 1 lines, line 1 is missing"},
    {"TooFewRowsForCount", HrtfText({"00000 0.9 0.8", "24000 0.2 0.1"}, "3"),
     "announces 3 table lines but has only 2"},
    {"FrontDelayNotANumber", Replace(Good, "2.00e-4", "abc"), "line 2"},
    {"SideDelayWithComma", Replace(Good, "5.50e-4", "5,50e-4"), "line 3"},
    {"DelayBeyondFloatRange", Replace(Good, "2.00e-4", "1e300"), "line 2"},
    {"FilterLengthNotAnInteger", Replace(Good, "\n512\n", "\n512.5\n"), "line 7"},
    {"CountNotAnInteger", HrtfText({"00000 0.9 0.8"}, "x"), "line 8"},
    {"NoRows", HrtfText({}, "0"), "no valid table row"},
    {"NoValidRow", HrtfText({"bad row", "1 2"}), "no valid table row"},
    // Values no head can mean: they would overflow the renderer's set-up, ask for gigabytes or
    // extrapolate to infinity, so the file counts as broken and callers fall back to the defaults.
    {"DelayOfAHugeNumber", Replace(Good, "2.00e-4", "1e30"), "outside 0 .. 0.01 s"},
    {"DelayOfTenThousandSeconds", Replace(Good, "2.00e-4", "1e4"), "line 2"},
    {"NegativeSideDelay", Replace(Good, "5.50e-4", "-1e-4"), "line 3"},
    {"DelayJustAboveTheBound", Replace(Good, "5.50e-4", "0.0101"), "outside 0 .. 0.01 s"},
    {"HugeSideDamping", HrtfText({"00000 0.9 0.8", "12000 0.5 3e38", "24000 0.2 0.1"}), "outside 0 .. 10"},
    {"FrontDampingOfEleven", HrtfText({"00000 11.000 0.8", "24000 0.2 0.1"}), "line 9"},
    {"BackDampingOfEleven", HrtfText({"00000 1 0.8 11.000", "24000 0.2 0.1 0.1"}), "line 9"},
    {"BackDelayNotANumber", Good + "0\nabc\n", "line 12 (back delay)"},
    {"BackDelayAboveTheBound", Good + "1\n01000 00001\n0.02\n", "line 13 (back delay): 0.02 s is outside"},
    {"NegativeBackDelay", Good + "0\n-1e-4\n", "back delay"},
};

TEST(HRTFBounds, ValuesAtTheBoundsLoad)
{
    TempDir dir;
    // Both bounds are inclusive: delays of 0 and 0.01 s and dampings of 0 and 10 all load.
    const std::string text =
        Replace(Replace(HrtfText({"00000 10.000 0", "24000 0 10"}), "2.00e-4", "0"), "5.50e-4", "0.01");
    const THrtfSet set = THrtfSet::CreateFromFile(dir.Write("edge.hrtf", text));
    EXPECT_EQ(set.DelayFront, 0.0f);
    EXPECT_EQ(set.DelayBack, 0.01f);
    EXPECT_EQ(set.Table.front().Front, 10.0f);
}

std::string BrokenCaseName(const ::testing::TestParamInfo<BrokenCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, HRTFBrokenFile, ::testing::ValuesIn(BrokenCases), BrokenCaseName);

// ---- the back column ----------------------------------------------------------------------------

// A file's own back column and back delay are read; without them the back column is the front one
// under the pinna's shading and the back delay is the front delay.
TEST(HRTFBack, GivenColumnAndDelayAreReadElseDerived)
{
    TempDir dir;
    // A band count of 1 and one band line; whatever follows is read as the back delay.
    const std::string bands = "1\n01000 00001\n";
    const THrtfSet given = THrtfSet::CreateFromFile(
        dir.Write("given.hrtf", HrtfText({"00000 0.9 0.8 0.7", "06000 0.5 0.4 0.3", "24000 0.2 0.1 0.05"}) +
                                    bands + "3.00e-4\n"));
    ASSERT_EQ(given.Table.size(), 3u);
    EXPECT_FLOAT_EQ(given.Table[1].Rear, 0.3f);
    EXPECT_TRUE(given.HasRearColumn());
    EXPECT_FLOAT_EQ(given.RearDelay(), 3.0e-4f);
    RArray rear;
    // At 48000 Hz the curve steps by 48000/128 = 375 Hz over 65 entries, so entry 16 is 6000 Hz
    // and entry 64 is 24000 Hz.
    given.RearCurve(rear, 48000);
    ASSERT_EQ(rear.size(), 65u);
    EXPECT_FLOAT_EQ(rear[0], 0.7f);
    EXPECT_FLOAT_EQ(rear[16], 0.3f); // 6000 Hz
    EXPECT_FLOAT_EQ(rear[64], 0.05f);

    const THrtfSet derived = THrtfSet::CreateFromFile(
        dir.Write("derived.hrtf", HrtfText({"00000 0.9 0.8", "06000 0.5 0.4", "24000 0.2 0.1"}) + bands));
    EXPECT_FALSE(derived.HasRearColumn());
    // −1 marks an absent back delay, and RearDelay then falls back to the front delay, 2.0e-4.
    EXPECT_EQ(derived.DelayRear, -1.0f);
    EXPECT_FLOAT_EQ(derived.RearDelay(), 2.0e-4f);
    derived.RearCurve(rear, 48000);
    EXPECT_FLOAT_EQ(rear[0], 0.9f);
    // The derived back column is the front value times a shading that is 0.47 from 6000 Hz up and
    // 1 at 0 Hz.
    EXPECT_FLOAT_EQ(rear[16], 0.5f * 0.47f);
    EXPECT_FLOAT_EQ(rear[64], 0.2f * 0.47f);
    // A fourth field that is no number is ignored like any further field.
    HRTFRec row{};
    ASSERT_TRUE(THrtfSet::ParseRow("01000 0.5 0.4 x", row));
    EXPECT_EQ(row.Rear, -1.0f);
}

TEST(HRTFBack, DefaultSetDerivesItsBackColumn)
{
    const THrtfSet set = THrtfSet::CreateFromFile("");
    // The default set has no back delay, so the front one is used.
    EXPECT_FLOAT_EQ(set.RearDelay(), set.DelayFront);
    RArray front, rear, shade;
    set.FrontCurve(front, 48000);
    set.RearCurve(rear, 48000);
    THrtfSet::RearShadingCurve(shade, 48000);
    ASSERT_EQ(shade.size(), 65u);
    // Below the 1722 Hz row (entry 3 and down) there is no shading; from 6000 Hz (entry 16) the full one.
    for (std::size_t j = 0; j <= 3; ++j)
        EXPECT_FLOAT_EQ(rear[j], front[j]) << j;
    for (std::size_t j = 16; j < 65; j += 8)
        EXPECT_NEAR(rear[j], front[j] * 0.47f, 0.02f) << j;
    // The shading starts at unity gain and never rises with frequency.
    EXPECT_EQ(shade[0], 1.0f);
    EXPECT_FLOAT_EQ(shade[16], 0.47f);
    for (std::size_t j = 1; j < shade.size(); ++j)
        EXPECT_LE(shade[j], shade[j - 1]) << j;
    // The near-ear filter passes low frequencies unchanged: its taps sum to the 0 Hz gain.
    RArray impulse;
    CurveToImpulse(shade, impulse);
    float sum = 0.0f;
    for (float tap : impulse)
        sum += tap;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

// ---- constructors and table rules --------------------------------------------------------------

TEST(HRTFConstruction, CreateAndCopiesAreDeepAndKeepFilterLength64)
{
    // Create takes rows as given: out of order, no 0 Hz row, no closing row. Its length argument
    // of 16 does not change FilterLength.
    const std::vector<HRTFRec> rows = {{100, 0.5f, 0.4f}, {50, 0.3f, 0.2f}};
    THrtfSet made = THrtfSet::Create("Hand", 1e-4f, 2e-4f, 16, rows);
    EXPECT_EQ(made.FilterLength, 64);
    ASSERT_EQ(made.Table.size(), 2u); // rows taken as given: no 0 Hz row, no closing row
    EXPECT_EQ(made.Table[0].Freq, 100);
    EXPECT_EQ(made.Name, "Hand");
    EXPECT_EQ(made.DelayBack, 2e-4f);

    // FilterLength is a compile-time constant of the class, so no set can carry another value.
    static_assert(THrtfSet::FilterLength == 64, "every set renders with 64");
    THrtfSet copy = THrtfSet::CreateCopy(made);
    EXPECT_EQ(copy.FilterLength, 64);
    // Changing the copy's row and name must leave the original as it was, for CreateCopy and for
    // assignment alike.
    copy.Table[0].Freq = 7;
    copy.Name = "Other";
    EXPECT_EQ(made.Table[0].Freq, 100);
    EXPECT_EQ(made.Name, "Hand");

    THrtfSet assigned = THrtfSet::CreateFromFile("");
    assigned = made;
    EXPECT_EQ(assigned.FilterLength, 64);
    EXPECT_EQ(assigned.Table.size(), 2u);
    assigned.Table.clear();
    EXPECT_EQ(made.Table.size(), 2u);
}

TEST(HRTFConstruction, ParseRowLeavesTheRowAloneWhenItFails)
{
    // Each failing parse must leave the row untouched. The cases are too few fields, a frequency
    // of INT_MIN (whose absolute value does not fit an int), one beyond int range, and a
    // fractional frequency.
    HRTFRec row{1, 2.0f, 3.0f};
    EXPECT_FALSE(THrtfSet::ParseRow("00345 0.450", row));
    EXPECT_FALSE(THrtfSet::ParseRow("-2147483648 0.4 0.3", row));
    EXPECT_FALSE(THrtfSet::ParseRow("99999999999 0.4 0.3", row));
    EXPECT_FALSE(THrtfSet::ParseRow("345.5 0.4 0.3", row));
    EXPECT_EQ(row.Freq, 1);
    EXPECT_EQ(row.Front, 2.0f);
    // INT_MAX is accepted, the minus sign of −1e-3 is dropped, and ".5" reads as 0.5.
    ASSERT_TRUE(THrtfSet::ParseRow("2147483647 -1e-3 .5", row));
    EXPECT_EQ(row.Freq, 2147483647);
    EXPECT_FLOAT_EQ(row.Front, 0.001f);
    EXPECT_FLOAT_EQ(row.Side, 0.5f);
}

// ---- curves and impulse responses --------------------------------------------------------------

struct CurveCase
{
    const char* name;
    int sampleRate;
    std::vector<float> frontStart, sideStart;
    float frontLast, sideLast;
    // Allowed difference for every entry checked; 0 demands exact values.
    float tolerance;
};

class HRTFDefaultCurves : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P(HRTFDefaultCurves, StartAndEnd)
{
    const CurveCase& c = GetParam();
    const THrtfSet set = THrtfSet::CreateFromFile("");
    RArray front, side;
    set.FrontCurve(front, c.sampleRate);
    set.SideCurve(side, c.sampleRate);
    // Curves have 65 entries at every rate.
    ASSERT_EQ(front.size(), 65u);
    ASSERT_EQ(side.size(), 65u);
    for (std::size_t j = 0; j < c.frontStart.size(); ++j)
        EXPECT_NEAR(front[j], c.frontStart[j], c.tolerance) << "entry " << j;
    for (std::size_t j = 0; j < c.sideStart.size(); ++j)
        EXPECT_NEAR(side[j], c.sideStart[j], c.tolerance) << "entry " << j;
    EXPECT_NEAR(front[64], c.frontLast, c.tolerance);
    EXPECT_NEAR(side[64], c.sideLast, c.tolerance);
}

// At 44100 Hz the step is about 344.5 Hz, so entries fall between rows and are interpolated; hence
// the four-decimal expectations and a 1e-4 tolerance.
const CurveCase CurveCases[] = {
    {"Rate44100",
     44100,
     {0.85f, 0.4505f, 0.27f, 0.25f, 0.25f},
     {0.7f, 0.2806f, 0.14f, 0.11f, 0.09f},
     0.2089f,
     0.0518f,
     1e-4f},
    // The last entry falls on the 24000 Hz row exactly.
    {"Rate48000", 48000, {0.85f}, {0.7f}, 0.2f, 0.05f, 0.0f},
    // Above 48000 Hz the last row is held.
    {"Rate96000", 96000, {0.85f}, {0.7f}, 0.2f, 0.05f, 0.0f},
};

std::string CurveCaseName(const ::testing::TestParamInfo<CurveCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(DefaultSet, HRTFDefaultCurves, ::testing::ValuesIn(CurveCases), CurveCaseName);

TEST(HRTFCurves, AboveTheTableTheLastRowIsHeld)
{
    const THrtfSet set = THrtfSet::CreateFromFile("");
    RArray front, side;
    set.FrontCurve(front, 96000); // step 750 Hz: entry 32 sits on 24000 Hz
    set.SideCurve(side, 96000);
    for (std::size_t j = 32; j < 65; ++j)
    {
        EXPECT_EQ(front[j], 0.2f) << j;
        EXPECT_EQ(side[j], 0.05f) << j;
    }
    // Entry 31 is 23250 Hz, still interpolated toward the 24000 Hz row.
    EXPECT_GT(front[31], 0.2f);
}

TEST(HRTFCurves, SpeakerCurve)
{
    RArray curve;
    THrtfSet::CreateFromFile("").SpeakerCurve(curve, 44100);
    ASSERT_EQ(curve.size(), 65u);
    // Reference values of the first four entries at 44100 Hz.
    const float expected[] = {0.5405f, 0.6894f, 0.7874f, 0.8f};
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_NEAR(curve[j], expected[j], 1e-4f) << j;
}

TEST(HRTFCurves, SideCurveLagsWhereRowsAreCloserThanTheStep)
{
    const std::vector<HRTFRec> rows = {
        {0, 1.0f, 0.9f}, {3000, 0.5f, 0.4f}, {3050, 0.3f, 0.2f}, {3100, 0.6f, 0.5f}, {24000, 0.2f, 0.1f}};
    const THrtfSet set = THrtfSet::Create("Close rows", 1e-4f, 1e-4f, 64, rows);
    RArray front, side;
    set.FrontCurve(front, 44100);
    set.SideCurve(side, 44100);
    const double step = 44100.0 / 128.0;
    // A straight line through two rows evaluated at f, extrapolating when f lies outside them.
    auto line = [](const HRTFRec& a, const HRTFRec& b, bool useSide, double f)
    {
        const double va = useSide ? a.Side : a.Front, vb = useSide ? b.Side : b.Front;
        return va + (vb - va) * (f - a.Freq) / (b.Freq - a.Freq);
    };
    const double f10 = 10 * step; // 3445.3 Hz
    EXPECT_NEAR(front[10], line(rows[3], rows[4], false, f10), 1e-6);
    // Still on the 3050/3100 Hz rows, extrapolated well beyond 3100 Hz.
    EXPECT_NEAR(side[10], line(rows[2], rows[3], true, f10), 1e-5);
    // From the 3050/3100 Hz rows at 3445.3 Hz the side value is 0.2 + 0.3 · 395.3/50 ≈ 2.57.
    EXPECT_GT(side[10], 2.0f);
    // Entry 9 (3100.8 Hz) still uses the 3000/3050 Hz pair, entry 10 the 3050/3100 pair, and from
    // entry 11 on the side curve uses the same rows as the front curve.
    EXPECT_NEAR(side[9], line(rows[1], rows[2], true, 9 * step), 1e-5);
    for (std::size_t j = 11; j < 65; ++j)
    {
        EXPECT_NEAR(front[j], line(rows[3], rows[4], false, static_cast<double>(j) * step), 1e-6) << j;
        EXPECT_NEAR(side[j], line(rows[3], rows[4], true, static_cast<double>(j) * step), 1e-6) << j;
    }
}

TEST(HRTFCurves, TableNotStartingAtZeroGivesNoCurveAndNoFilter)
{
    const THrtfSet set =
        THrtfSet::Create("Odd", 1e-4f, 1e-4f, 64, {{100, 0.5f, 0.5f}, {24000, 0.5f, 0.5f}});
    // Starting with three entries shows that both curves are cleared, not just left as they were.
    RArray curve(3, 1.0f), impulse;
    set.FrontCurve(curve, 44100);
    EXPECT_TRUE(curve.empty());
    set.SideCurve(curve, 44100);
    EXPECT_TRUE(curve.empty());
    try
    {
        // The empty curve reaches the transform's size check and throws EFftError.
        CurveToImpulse(curve, impulse);
        ADD_FAILURE() << "empty curve accepted";
    }
    catch (const EFftError& e)
    {
        EXPECT_STREQ(e.what(), "size not power of 2");
    }
}

TEST(HRTFImpulse, DefaultFrontResponse)
{
    RArray curve, impulse;
    THrtfSet::CreateFromFile("").FrontCurve(curve, 44100);
    // 65 curve entries give 65 taps.
    CurveToImpulse(curve, impulse);
    ASSERT_EQ(impulse.size(), 65u);
    const float expected[] = {0.2438f, 0.0205f, 0.0026f, 0.0268f};
    for (std::size_t t = 0; t < 4; ++t)
        EXPECT_NEAR(impulse[t], expected[t], 1e-4f) << t;
    // The taps sum to the curve's 0 Hz value, 0.85.
    EXPECT_NEAR(std::accumulate(impulse.begin(), impulse.end(), 0.0), 0.85, 1e-5);
}

TEST(HRTFImpulse, FlatCurveGivesAUnitImpulse)
{
    RArray impulse;
    // A flat curve gives a unit impulse.
    CurveToImpulse(RArray(65, 1.0f), impulse);
    ASSERT_EQ(impulse.size(), 65u);
    EXPECT_NEAR(impulse[0], 1.0f, 1e-6f);
    for (std::size_t t = 1; t < 65; ++t)
        EXPECT_NEAR(impulse[t], 0.0f, 1e-6f) << t;
}

TEST(HRTFImpulse, FoldedCosineSeriesOfAnyCurve)
{
    // The folded even response written out as a cosine series, for a curve with structure everywhere.
    for (std::size_t length : {3u, 5u, 65u, 129u})
    {
        RArray curve(length);
        for (std::size_t k = 0; k < length; ++k)
            curve[k] = 0.5f + 0.4f * static_cast<float>(std::sin(0.7 * static_cast<double>(k * k)));
        RArray impulse;
        CurveToImpulse(curve, impulse);
        ASSERT_EQ(impulse.size(), length);
        // The transform length is 2(L − 1): lengths 3, 5, 65 and 129 give 4, 8, 128 and 256, all
        // powers of two of at least four.
        const std::size_t n = 2 * (length - 1);
        for (std::size_t t = 0; t < length; ++t)
        {
            // The 0 Hz and Nyquist entries appear once, the latter alternating in sign with t, and
            // each interior entry twice because of its mirror bin.
            double h =
                static_cast<double>(curve[0]) + (t % 2 ? -1.0 : 1.0) * static_cast<double>(curve[length - 1]);
            for (std::size_t k = 1; k + 1 < length; ++k)
                h += 2.0 * static_cast<double>(curve[k]) *
                     std::cos(2.0 * Pi * static_cast<double>(k * t % n) / n);
            h /= static_cast<double>(n);
            // Folding adds tap n − t onto tap t, which doubles every tap except 0 and L − 1, as
            // those have no partner.
            const double folded = (t == 0 || t == length - 1) ? h : 2.0 * h;
            EXPECT_NEAR(impulse[t], folded, 2e-6) << "length " << length << " tap " << t;
        }
        // For every length the folded taps sum to curve[0].
        EXPECT_NEAR(std::accumulate(impulse.begin(), impulse.end(), 0.0), curve[0], 1e-5) << length;
    }
}

struct DelayCase
{
    const char* name;
    int sampleRate;
    float delay;
    int samples;
};

class HRTFDelay : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P(HRTFDelay, RoundsTheFloatProductToNearestEven)
{
    EXPECT_EQ(DelayToSamples(GetParam().sampleRate, GetParam().delay), GetParam().samples);
}

const DelayCase DelayCases[] = {
    {"Front44100", 44100, 1.59e-4f, 7}, {"Side44100", 44100, 6.00e-4f, 26},
    {"Front48000", 48000, 1.59e-4f, 8}, {"Side48000", 48000, 6.00e-4f, 29},
    {"HalfDown", 2, 0.25f, 0},          {"HalfUp", 2, 0.75f, 2},
    {"TwoAndAHalf", 4, 0.625f, 2},      {"Zero", 44100, 0.0f, 0},
    {"Negative", 4, -0.625f, -2},
};

std::string DelayCaseName(const ::testing::TestParamInfo<DelayCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Delays, HRTFDelay, ::testing::ValuesIn(DelayCases), DelayCaseName);

// ---- locale ------------------------------------------------------------------------------------

// The window toolkit sets the locale from the environment; .hrtf numbers still use a point.
class HRTFLocale : public test::TLocaleTest
{
};

TEST_P(HRTFLocale, FilesAndRowsReadWithAPoint)
{
    // The built-in defaults must also parse under each locale.
    ExpectDefaultSet(THrtfSet::CreateFromFile(""));
    TempDir dir;
    const THrtfSet set =
        THrtfSet::CreateFromFile(dir.Write("l.hrtf", HrtfText({"00000 0.9 0.8", "12000 0.45 0.125"})));
    EXPECT_FLOAT_EQ(set.DelayFront, 2.0e-4f);
    // The 12000 Hz row gets a closing 24000 Hz row, so the table has three rows.
    ASSERT_EQ(set.Table.size(), 3u);
    EXPECT_FLOAT_EQ(set.Table[1].Front, 0.45f);
    EXPECT_FLOAT_EQ(set.Table[1].Side, 0.125f);
    HRTFRec row{};
    // A comma separates fields even where the locale would read it as a decimal separator.
    ASSERT_TRUE(THrtfSet::ParseRow("00345 0,450 0,280", row));
    // "0,450 0,280" splits into 0, 450, 0, 280; Front takes 0, Side takes 450, and the rest are
    // extra fields.
    EXPECT_EQ(row.Front, 0.0f);
    EXPECT_EQ(row.Side, 450.0f);
    ASSERT_TRUE(THrtfSet::ParseRow("00345 0.450 0.280", row));
    EXPECT_FLOAT_EQ(row.Front, 0.45f);
    // A comma in a delay line is an error even where the locale writes decimals that way.
    EXPECT_THROW(THrtfSet::CreateFromFile(
                     dir.Write("c.hrtf", Replace(HrtfText({"00000 1 1"}), "2.00e-4", "2,00e-4"))),
                 EHRTFLoadError);
}

// Each test above runs once per locale name listed, de_DE among them, which writes decimals with a
// comma.
INSTANTIATE_TEST_SUITE_P(Locales, HRTFLocale, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"),
                         test::LocaleName);

} // namespace
} // namespace sonvexa
