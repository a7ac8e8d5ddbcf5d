// How far a rip has got, from the lines ffmpeg and mplayer print while they write a track.
#include "sources/RipProgress.h"

#include "tests/support/LocaleTest.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

// One row of the table: a line as the tool prints it, the total length announced for the track (-1
// in the row with no known length), the Seconds and Fraction expected from parsing (-1 where the
// line yields none), and the expected display text.
struct TProgressCase
{
    const char* Name;
    const char* Line;
    double Announced;
    double Seconds;
    double Fraction;
    const char* Text;
};

class RipProgress : public ::testing::TestWithParam<TProgressCase>
{
};

TEST_P(RipProgress, IsReadFromTheToolsLines)
{
    const TProgressCase& c = GetParam();
    // The same announced length goes to both the parser and the formatter, so each row checks the
    // whole path from line to text.
    const TRipProgress progress = ParseRipProgress(c.Line, c.Announced);
    EXPECT_DOUBLE_EQ(progress.Seconds, c.Seconds);
    EXPECT_NEAR(progress.Fraction, c.Fraction, 1e-9);
    EXPECT_EQ(RipProgressText(progress, c.Announced), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RipProgress,
    ::testing::Values(
        TProgressCase{"FFmpegStatus", "size=     512kB time=00:01:02.50 bitrate= 67.1kbits/s speed=120x", 250,
                      62.5, 0.25, "62.5 of 250.0 s (25%)"},
        TProgressCase{"FFmpegHours", "size=N/A time=01:00:00.00 bitrate=N/A", -1, 3600, -1, "3600.0 s"},
        TProgressCase{"FFmpegNotYet", "size=N/A time=N/A bitrate=N/A speed=N/A", 100, -1, -1, ""},
        TProgressCase{"FFmpegPastTheEnd", "size=1kB time=00:00:12.00 bitrate=1", 10, 12, 1,
                      "12.0 of 10.0 s (100%)"},
        TProgressCase{"MPlayerDecoding", "A:  47.6 (47.5) of 95.2 (01:35.2)  0.5% ", 95.2, 47.6, 0.5,
                      "47.6 of 95.2 s (50%)"},
        TProgressCase{"MPlayerDump", "dump: 1234567 bytes written (~12.3%)", 95.2, -1, 0.123, "12%"},
        TProgressCase{"MPlayerDumpEnd", "dump: 1234567 bytes written to 'x.ac3'.", 95.2, -1, -1, ""},
        TProgressCase{"OtherLine", "Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side)", 95.2, -1, -1, ""},
        TProgressCase{"Empty", "", 10, -1, -1, ""}),
    [](const ::testing::TestParamInfo<TProgressCase>& p) { return std::string(p.param.Name); });

class RipProgressLocale : public test::TLocaleTest
{
};

// Under de_DE and fr_FR the text must still use '.' as the decimal separator. 2.25 s of 4.5 s
// expects "2.2" and "(50%)".
TEST_P(RipProgressLocale, KeepsAPointInEveryLocale)
{
    const TRipProgress progress = ParseRipProgress("size=1kB time=00:00:02.25 bitrate=1", 4.5);
    EXPECT_DOUBLE_EQ(progress.Seconds, 2.25);
    EXPECT_EQ(RipProgressText(progress, 4.5), "2.2 of 4.5 s (50%)");
}

INSTANTIATE_TEST_SUITE_P(Text, RipProgressLocale, ::testing::Values("C", "de_DE.UTF-8", "fr_FR.UTF-8"),
                         test::LocaleName);

} // namespace
} // namespace sonvexa
