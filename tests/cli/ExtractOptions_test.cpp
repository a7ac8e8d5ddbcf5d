/*
 * Checks how the command line for the track listing and extraction jobs is judged: each
 * parameterised case parses its arguments into fresh options and compares the returned message
 * with the expected one, an empty message meaning the line is accepted. A separate test looks for
 * the usage forms of both jobs in the help text.
 */
#include "cli/CliOptions.h"
#include "cli/Extract.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

// One command line and its verdict; Name becomes the test's name through the generator at the end
// of the instantiation, so each Name must be unique and may hold only letters, digits and
// underscores.
struct TExtractArgsCase
{
    const char* Name;
    std::vector<std::string> Args;
    const char* Error; // "" when the command line holds
};

class ExtractionArguments : public ::testing::TestWithParam<TExtractArgsCase>
{
};

TEST_P(ExtractionArguments, AreCheckedAfterParsing)
{
    // A new options object per case, so no earlier parse can leak into this one.
    TCliOptions options;
    EXPECT_EQ(ParseCliArguments(GetParam().Args, options), GetParam().Error);
}

// Entry numbers start at 1: "0" is refused with the same wording as "x". An empty --dvd= is
// accepted for listing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionArguments,
    ::testing::Values(
        TExtractArgsCase{"ListFile", {"--list-tracks", "film.mkv"}, ""},
        TExtractArgsCase{"ListDvd", {"--list-tracks", "--dvd", "/dev/sr0"}, ""},
        TExtractArgsCase{"ListFirstDrive", {"--list-tracks", "--dvd="}, ""},
        TExtractArgsCase{"ExtractFile", {"--extract", "2", "-o", "track.ac3", "film.mkv"}, ""},
        TExtractArgsCase{"ExtractDvd", {"--extract=4", "-o", "track.dts", "--dvd", "/dev/sr0"}, ""},
        TExtractArgsCase{"EntryNotANumber",
                         {"--extract", "x", "-o", "t.ac3", "film.mkv"},
                         "--extract takes an entry number (1, 2, ...), not \"x\""},
        TExtractArgsCase{"EntryZero",
                         {"--extract", "0", "-o", "t.ac3", "film.mkv"},
                         "--extract takes an entry number (1, 2, ...), not \"0\""},
        TExtractArgsCase{"ExtractWithoutOutput",
                         {"--extract", "1", "film.mkv"},
                         "--extract needs the output file: -o OUT"},
        TExtractArgsCase{"BothJobs",
                         {"--list-tracks", "--extract", "1", "-o", "t.ac3", "film.mkv"},
                         "--list-tracks and --extract go one at a time"},
        TExtractArgsCase{"DvdAlone", {"--dvd", "/dev/sr0"}, "--dvd goes with --list-tracks or --extract"},
        TExtractArgsCase{"DvdAndFile",
                         {"--list-tracks", "--dvd", "/dev/sr0", "film.mkv"},
                         "--dvd names the DVD; no input file goes with it"},
        TExtractArgsCase{"NoFile", {"--list-tracks"}, "No input file given"},
        TExtractArgsCase{"TwoFiles",
                         {"--list-tracks", "a.mkv", "b.mkv"},
                         "Tracks are listed or extracted from one file at a time"},
        TExtractArgsCase{"ListWithOutput",
                         {"--list-tracks", "-o", "x.ac3", "a.mkv"},
                         "-o goes with --extract, not with --list-tracks"}),
    [](const ::testing::TestParamInfo<TExtractArgsCase>& p) { return std::string(p.param.Name); });

// Only checks that each usage form appears somewhere in the help text, not where it appears or how
// it is worded around it.
TEST(ExtractionArguments, HelpDocumentsBothJobs)
{
    const std::string usage = CliUsage();
    for (const char* text : {"--list-tracks FILE", "--list-tracks --dvd LOCATION", "--extract N -o OUT FILE",
                             "--extract N -o OUT --dvd LOCATION", "Exit status"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

} // namespace
} // namespace sonvexa
