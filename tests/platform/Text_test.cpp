/*
 * Checks the text helpers under the C, German and Turkish locales: numbers read and written with a
 * point whatever the locale's separator, and ASCII-only case folding. Narrowing to float32,
 * file-name parts, line splitting and UTF-8 repair are checked too. Further tests cover the
 * temporary folder chosen from the environment, and finding ffmpeg and mplayer only beside the
 * test program.
 */
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/LocaleTest.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

namespace sonvexa
{
namespace
{

// Runs each case under a locale whose decimal separator is a comma (or whose case rules differ).
class LocaleText : public test::TLocaleTest
{
};

TEST_P(LocaleText, NumbersUseAPoint)
{
    EXPECT_DOUBLE_EQ(StrToFloat("1.59e-4"), 1.59e-4);
    EXPECT_DOUBLE_EQ(StrToFloat(" -0.5 "), -0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("+3"), 3.0);
    double v = 0;
    // A comma is rejected even under de_DE, where it is the decimal separator. So are nan and
    // trailing characters after the number.
    EXPECT_FALSE(TryStrToFloat("1,5", v));
    EXPECT_FALSE(TryStrToFloat("", v));
    EXPECT_FALSE(TryStrToFloat("abc", v));
    EXPECT_FALSE(TryStrToFloat("nan", v));
    EXPECT_FALSE(TryStrToFloat("1.5x", v));
    EXPECT_THROW(StrToFloat("x"), EConvertError);

    EXPECT_EQ(StrToInt(" 14"), 14);
    EXPECT_EQ(StrToInt("-7"), -7);
    EXPECT_THROW(StrToInt("1.5"), EConvertError);
    // A value too large for the result throws rather than wrapping.
    EXPECT_THROW(StrToInt("99999999999"), EConvertError);

    EXPECT_EQ(FloatToStrG(3.0), "3");
    EXPECT_EQ(FloatToStrG(0.5), "0.5");
    // 1e-20f widened to double is not exactly 1e-20. The output shows 15 significant digits with
    // an upper-case E.
    EXPECT_EQ(FloatToStrG(static_cast<double>(1e-20f)), "9.99999968265523E-21");
    EXPECT_EQ(FloatToStrG(1.25), "1.25");
    EXPECT_EQ(FloatToStrG(0.0001), "0.0001");

    // Always three significant digits, with a signed exponent that has no leading zeros: 6e-4
    // gives "6.00e-4" and 12 gives "1.20e+1".
    EXPECT_EQ(FormatFloatE00(1.59e-4), "1.59e-4");
    EXPECT_EQ(FormatFloatE00(6e-4), "6.00e-4");
    EXPECT_EQ(FormatFloatE00(12.0), "1.20e+1");
    EXPECT_EQ(FormatFloatFixed(0.45, 3), "0.450");
    EXPECT_EQ(IntToStrZero(345, 5), "00345");
    // The width is a minimum: a longer number is never cut.
    EXPECT_EQ(IntToStrZero(123456, 5), "123456");
    // Turkish dotless i must not leak into ASCII case folding.
    EXPECT_TRUE(SameTextAscii("FILM.DTS", "film.dts"));
    EXPECT_EQ(LowerAscii("AUDIO: DTS, 48000 HZ"), "audio: dts, 48000 hz");
}

// Each locale name is one test instance; under tr_TR a locale-aware lower case of "I" would not
// give "i".
INSTANTIATE_TEST_SUITE_P(Locales, LocaleText, ::testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8"),
                         test::LocaleName);

TEST(Float32, OutOfRangeValuesBecomeInfinity)
{
    // Values beyond the float range become ±infinity. The largest float stays finite, and 1e-50
    // underflows to zero.
    EXPECT_EQ(ToFloat32(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ToFloat32(-1e39), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ToFloat32(3.4028234e38), std::numeric_limits<float>::max());
    EXPECT_EQ(ToFloat32(0.1), 0.1f);
    EXPECT_EQ(ToFloat32(1e-50), 0.0f);
}

TEST(FileNames, ExtensionsAndPaths)
{
    EXPECT_EQ(ExtractFileExt("/music/a.dts"), ".dts");
    // A dot in a folder name is not taken as an extension.
    EXPECT_EQ(ExtractFileExt("/mu.sic/ab"), "");
    EXPECT_EQ(ChangeFileExt("/music/a.dts", ".wav"), "/music/a.wav");
    // With no extension present, the new one is appended.
    EXPECT_EQ(ChangeFileExt("/tmp/x", ".raw"), "/tmp/x.raw");
    EXPECT_EQ(ExtractFilePath("/music/a.dts"), "/music/");
    EXPECT_EQ(ExtractFileName("/music/a.dts"), "a.dts");
}

TEST(Lines, AllLineEndsSplit)
{
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // An inner empty line is kept, but a final newline does not add an empty last line.
    EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(Utf8, InvalidBytesAreReplaced)
{
    EXPECT_EQ(MakeValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(MakeValidUtf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(MakeValidUtf8("\xC3"), "\xEF\xBF\xBD");
    EXPECT_EQ(MakeValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Directories, TempDirectoryOrder)
{
    // Copies are kept because setenv may invalidate pointers returned by getenv.
    const char* saved[3] = {std::getenv("TEMP"), std::getenv("TMP"), std::getenv("TMPDIR")};
    const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                                 saved[2] ? saved[2] : ""};
    unsetenv("TEMP");
    unsetenv("TMP");
    setenv("TMPDIR", "/var/tmp", 1);
    // TMPDIR is used when TEMP and TMP are unset, and a slash is added.
    EXPECT_EQ(TempDirectory(), "/var/tmp/");
    setenv("TMP", "/x/", 1);
    // TMP wins over TMPDIR, and its own trailing slash is not doubled.
    EXPECT_EQ(TempDirectory(), "/x/");
    unsetenv("TMP");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempDirectory(), "/tmp/");
    const char* names[3] = {"TEMP", "TMP", "TMPDIR"};
    // Only the variables that were set before are put back.
    for (int i = 0; i < 3; ++i)
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
}

} // namespace
} // namespace sonvexa

#include "platform/Settings.h"

namespace sonvexa
{
namespace
{
// The build links ffmpeg and mplayer beside every test program; they are found there and only there.
TEST(Tools, FoundBesideTheProgramOnly)
{
    // ProgramDirectory ends in a slash, so the tool name is appended directly.
    EXPECT_EQ(FindFFmpeg(), ProgramDirectory() + "ffmpeg");
    EXPECT_EQ(FindMPlayer(), ProgramDirectory() + "mplayer");
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With PATH pointing nowhere, ffmpeg is still found, so the lookup does not depend on PATH.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(FindFFmpeg().empty());
    setenv("PATH", savedPath.c_str(), 1);
}
} // namespace
} // namespace sonvexa
