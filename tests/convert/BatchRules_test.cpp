/*
 * Tests the batch rules that run before any conversion: the job limit, the SOFA radius text, each
 * mode's comment and file-name suffix, the allowed output extensions, the refusal a job gets
 * before it starts, and the planner's output names and refusals. The pure functions are checked
 * against literal values. RefuseJobBeforeStart and PlanBatch run on real files in a scratch folder
 * that the BeforeStart fixture creates under /tmp for each test and removes afterwards. Planner
 * reuses that fixture, so its table sees the same song.ac3, song.wav, out/other.wav and notafolder
 * files.
 */
#include "convert/BatchPlan.h"
#include "convert/BatchRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonvexa
{
namespace
{

// ---- limits and texts --------------------------------------------------------------------------

TEST(JobLimitTest, AutomaticIsProcessorsMinusTwoAtLeastOne)
{
    // With a first argument of 0 the limit is processors minus two, raised to at least one: 8
    // gives 6, 2 gives 0 which becomes 1, and 1 gives 1. A nonzero count of 3 with 16 processors
    // stays 3, so an explicit count is not replaced by the automatic one.
    EXPECT_EQ(JobLimit(0, 8), 6);
    EXPECT_EQ(JobLimit(0, 2), 1);
    EXPECT_EQ(JobLimit(0, 1), 1);
    EXPECT_EQ(JobLimit(3, 16), 3);
}

// One row of the radius table. Name becomes the gtest case name through the lambda in the
// instantiation, Text is the user's input and Expected is the normalised text.
struct TRadiusCase
{
    const char* Name;
    const char* Text;
    const char* Expected;
};

class Radius : public ::testing::TestWithParam<TRadiusCase>
{
};

TEST_P(Radius, IsClampedAndWrittenInGeneralFormat)
{
    EXPECT_EQ(NormaliseSofaRadius(GetParam().Text), GetParam().Expected);
}

// The rows trace the clamp. 5 and 1e39 fall to the upper bound 3, while zero, negatives and 1e-30
// rise to 1e-20. Text that is not a whole number (abc, empty, or 1,5 with a comma) gives 1.
// 0.123456789 comes back as 0.12345679, the single-precision value in short form, and trailing
// zeros are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Radius,
    ::testing::Values(TRadiusCase{"Three", "3", "3"}, TRadiusCase{"Half", "0.5", "0.5"},
                      TRadiusCase{"AboveThree", "5", "3"}, TRadiusCase{"BeyondFloatRange", "1e39", "3"},
                      TRadiusCase{"ZeroIsTinyFloat", "0", "1e-20"},
                      TRadiusCase{"NegativeIsTinyFloat", "-2", "1e-20"},
                      TRadiusCase{"TinyIsRaised", "1e-30", "1e-20"},
                      TRadiusCase{"NotNumberIsOne", "abc", "1"}, TRadiusCase{"EmptyIsOne", "", "1"},
                      TRadiusCase{"CommaIsNotNumber", "1,5", "1"},
                      TRadiusCase{"SinglePrecision", "0.1", "0.1"},
                      TRadiusCase{"SinglePrecisionRounded", "0.123456789", "0.12345679"},
                      TRadiusCase{"TrailingZeros", "1.2500", "1.25"}),
    [](const ::testing::TestParamInfo<TRadiusCase>& p) { return std::string(p.param.Name); });

TEST(RadiusText, ReadsBackAsTheSameSinglePrecisionValue)
{
    // Short, yet the value the jobs get is the clamped 32-bit float itself.
    for (const char* text : {"0", "0.1", "2.9999999", "1e-19", "0.333333333"})
    {
        const std::string shown = NormaliseSofaRadius(text);
        EXPECT_LE(shown.size(), 10u) << text;
        // The expected value is clamped in float, not double, so the shown text must read back as
        // exactly the same float the jobs use, not merely a close one.
        EXPECT_EQ(std::strtof(shown.c_str(), nullptr),
                  std::max(1e-20f, std::min(3.0f, std::strtof(text, nullptr))))
            << text;
    }
}

TEST(ModeTexts, CommentAndSuffixPerMode)
{
    // Speaker and headphone share one comment text; the sofa mode has its own.
    EXPECT_EQ(CommentForMode(ConvertModeSpeaker), "Sonvexa,Trenmoil by Mervald");
    EXPECT_EQ(CommentForMode(ConvertModeHeadphone), "Sonvexa,Trenmoil by Mervald");
    EXPECT_EQ(CommentForMode(ConvertModeSofa), "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg");
    // Speaker leaves the path unchanged. Headphone adds _HP and sofa adds _Sofa before the
    // extension. A name already ending in _hp, in any letter case, gets no second suffix, and a
    // name without an extension gets the suffix at its end.
    EXPECT_EQ(ApplyModeSuffix(ConvertModeSpeaker, "/o/x.flac"), "/o/x.flac");
    EXPECT_EQ(ApplyModeSuffix(ConvertModeHeadphone, "/o/x.flac"), "/o/x_HP.flac");
    EXPECT_EQ(ApplyModeSuffix(ConvertModeHeadphone, "/o/x_hp.flac"), "/o/x_hp.flac");
    EXPECT_EQ(ApplyModeSuffix(ConvertModeSofa, "/o/x.flac"), "/o/x_Sofa.flac");
    EXPECT_EQ(ApplyModeSuffix(ConvertModeHeadphone, "/o/ab"), "/o/ab_HP");
}

TEST(OutputExt, OnlyTheFourDeliverableTypes)
{
    // The check ignores letter case and needs the leading dot. Of the inputs tried, only mp3,
    // flac, opus and wav pass; .ogg, a bare mp3, an empty text and .wav2 fail.
    for (const char* ext : {".mp3", ".FLAC", ".Opus", ".wav"})
        EXPECT_TRUE(IsSupportedOutputExt(ext)) << ext;
    for (const char* ext : {".song", "", ".ogg", "mp3", ".wav2"})
        EXPECT_FALSE(IsSupportedOutputExt(ext)) << ext;
}

// ---- checks before a conversion starts ------------------------------------------------------------

struct TRefusalCase
{
    const char* Name;
    const char* Input;   // relative to the scratch folder
    const char* Output;  // relative to the scratch folder
    const char* Refusal; // a piece of the reason, or "" when the job may start
};

// Each test gets its own mkdtemp folder holding song.ac3, song.wav, out/other.wav and a plain file
// named notafolder, each containing one byte.
class BeforeStart : public ::testing::TestWithParam<TRefusalCase>
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, and the
        // same array is then read back as the folder name.
        char pattern[] = "/tmp/sonvexa-refuse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directories(Dir + "/out");
        for (const char* name : {"song.ac3", "song.wav", "out/other.wav", "notafolder"})
            std::ofstream(Dir + "/" + name) << "x";
    }
    // remove_all deletes the whole scratch tree after each test, including failed ones, so runs do
    // not leave folders behind in /tmp.
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string Dir;
};

TEST_P(BeforeStart, RefusesWithTheReason)
{
    // Both paths are joined under the scratch folder, so the rows do not depend on where mkdtemp
    // put it.
    const std::string refusal =
        RefuseJobBeforeStart(Dir + "/" + GetParam().Input, Dir + "/" + GetParam().Output);
    // An empty Refusal means the job must be allowed with an empty reason. Otherwise only a piece
    // of the reason is matched, so the rest of the wording may change.
    if (std::string(GetParam().Refusal).empty())
        EXPECT_EQ(refusal, "");
    else
        EXPECT_NE(refusal.find(GetParam().Refusal), std::string::npos) << refusal;
}

// A WAV beside the output counts as well. Writing song.flac next to the input song.wav is refused
// as replacing the source. The same output for song.ac3 is refused as existing already while
// song.wav is present. out/other.opus is refused in the same way because of out/other.wav.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeforeStart,
    ::testing::Values(
        TRefusalCase{"FlacIntoAWritableFolder", "song.ac3", "out/song.flac", ""},
        TRefusalCase{"WavIntoAWritableFolder", "song.ac3", "out/song.wav", ""},
        TRefusalCase{"FolderMissing", "song.ac3", "missing/song.flac", "Cannot write into the folder"},
        TRefusalCase{"FolderIsAFile", "song.ac3", "notafolder/song.flac", "Cannot write into the folder"},
        TRefusalCase{"ResultIsTheSource", "song.wav", "song.wav", "would replace the source file"},
        TRefusalCase{"WavBesideIsTheSource", "song.wav", "song.flac",
                     "song.wav\" would replace the source file"},
        TRefusalCase{"UnrelatedWavBeside", "song.ac3", "song.flac", "exists already"},
        TRefusalCase{"UnrelatedWavBesideOpus", "song.ac3", "out/other.opus", "exists already"}),
    [](const ::testing::TestParamInfo<TRefusalCase>& p) { return std::string(p.param.Name); });

// A folder nobody can write into is refused at once for every user, root included (for whom the
// permission bits of /proc say yes).
TEST_F(BeforeStart, AFolderNobodyCanWriteIsRefusedForEveryUser)
{
    // Both folders under /proc must be refused, so the check cannot rest on permission bits alone.
    for (const char* output : {"/proc/song.flac", "/proc/self/song.wav"})
    {
        const std::string refusal = RefuseJobBeforeStart(Dir + "/song.ac3", output);
        EXPECT_NE(refusal.find("Cannot write into the folder"), std::string::npos)
            << output << ": " << refusal;
    }
    // The check leaves nothing behind in a folder it could write into.
    EXPECT_EQ(RefuseJobBeforeStart(Dir + "/song.ac3", Dir + "/out/song.flac"), "");
    // After an allowed check the out folder must still hold only other.wav. Whatever the check
    // creates to test writing has to be removed again.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir + "/out"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"other.wav"});
}

// The planner's refusals and names on real files, as the converter asks (-o exactly this file
// for one input) and as the desktop program asks (the mode's suffix).
struct TPlanCase
{
    const char* Name;
    std::vector<const char*> Inputs; // relative to the scratch folder
    const char* Output;              // relative to the scratch folder; "" for beside the inputs
    bool Exact;
    std::vector<const char*> Outputs;  // relative; "" when no name was made
    std::vector<const char*> Refusals; // a piece of each reason, "" for none
};

// Planner only reuses BeforeStart's scratch folder and files. The whole table runs in one test,
// and SCOPED_TRACE names the row that fails.
class Planner : public BeforeStart
{
};

TEST_F(Planner, EveryRowOfTheTable)
{
    // All rows use headphone mode. With Exact and one input, the -o name is used verbatim; without
    // Exact the _HP suffix is added. With no Output the file goes beside the input, and an
    // unsupported extension gets no name at all. Several inputs into one file or into a folder are
    // named after each input, and the second song_HP gets _2.
    const std::vector<TPlanCase> cases = {
        {"ExactOutputForOneInput", {"song.ac3"}, "out/mine.flac", true, {"out/mine.flac"}, {""}},
        {"SuffixForOneInput", {"song.ac3"}, "out/mine.flac", false, {"out/mine_HP.flac"}, {""}},
        {"BesideTheInputs", {"song.ac3"}, "", true, {"song_HP.flac"}, {""}},
        {"MissingInput", {"gone.ac3"}, "out/x.flac", true, {"out/x.flac"}, {"missing or unreadable input"}},
        {"FolderMissing", {"song.ac3"}, "missing/x.flac", true, {"missing/x.flac"}, {"Cannot write into"}},
        {"UnsupportedExtension", {"song.ac3"}, "out/x.ogg", true, {""}, {"filename with point?"}},
        {"ResultReplacesTheSource", {"song.wav"}, "song.wav", true, {"song.wav"}, {"replace the source"}},
        {"WavReplacesTheSource", {"song.wav"}, "song.flac", true, {"song.flac"}, {"replace the source"}},
        {"WavReplacesAnUnrelatedFile",
         {"song.ac3"},
         "out/other.mp3",
         true,
         {"out/other.mp3"},
         {"exists already"}},
        {"DuplicatesNumbered",
         {"song.ac3", "song.wav"},
         "out/x.flac",
         true,
         {"out/song_HP.flac", "out/song_HP_2.flac"},
         {"", ""}},
        {"SeveralIntoAFolder",
         {"song.ac3", "song.wav"},
         "out",
         true,
         {"out/song_HP.flac", "out/song_HP_2.flac"},
         {"", ""}},
    };
    for (const TPlanCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TBatchRequest request;
        for (const char* input : c.Inputs)
            request.Inputs.push_back(Dir + "/" + input);
        request.Mode = ConvertModeHeadphone;
        // An empty Output stays empty instead of becoming the scratch folder; this is how a row
        // asks for files beside the inputs.
        request.Output = std::string(c.Output).empty() ? std::string() : Dir + "/" + c.Output;
        request.ExactSingleOutput = c.Exact;
        const std::vector<TPlannedFile> plan = PlanBatch(request);
        // The plan must hold one entry per input even when an entry is refused, so index i pairs
        // each entry with its row.
        ASSERT_EQ(plan.size(), c.Inputs.size());
        for (std::size_t i = 0; i < plan.size(); ++i)
        {
            // An Outputs entry of "" means no name was planned, so it is compared with an empty
            // string rather than with the bare scratch folder path.
            EXPECT_EQ(plan[i].Output, std::string(c.Outputs[i]).empty() ? "" : Dir + "/" + c.Outputs[i]);
            if (std::string(c.Refusals[i]).empty())
            {
                EXPECT_EQ(plan[i].Refusal, "");
            }
            else
            {
                EXPECT_NE(plan[i].Refusal.find(c.Refusals[i]), std::string::npos) << plan[i].Refusal;
            }
        }
        // In every multi-input row the second input collides with the first one's name, so it must
        // be flagged Renamed.
        if (plan.size() > 1)
        {
            EXPECT_TRUE(plan[1].Renamed);
        }
    }
}

} // namespace
} // namespace sonvexa
