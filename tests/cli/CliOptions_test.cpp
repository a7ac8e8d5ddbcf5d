/*
 * Tests the command-line converter. ParseCliArguments fills TCliOptions and returns an error
 * sentence, which is empty on success. The tests check clamping and defaults, the level options
 * and the help text. PlanOutputs is checked for how it names each input's output or gives that
 * input an error. The Parse helper lets a case either demand success or inspect the message.
 */
#include "cli/CliOptions.h"
#include "convert/Level.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

// Without an error pointer, any message fails the test; with one, the message is handed back for
// the case to compare.
TCliOptions Parse(const std::vector<std::string>& args, std::string* error = nullptr)
{
    TCliOptions options;
    const std::string message = ParseCliArguments(args, options);
    if (error != nullptr)
        *error = message;
    else
        EXPECT_EQ(message, "");
    return options;
}

TEST(CliArguments, ShortLongAndInlineForms)
{
    TCliOptions o =
        Parse({"-m", "20", "--preset=extreme", "--opus-bitrate", "12", "-o", "/out/x.mp3", "a.dts"});
    // -m is clamped to at most 8, and --opus-bitrate is raised to its floor of 40000.
    EXPECT_EQ(o.MaxJobs, 8);
    EXPECT_EQ(o.Preset, "extreme");
    EXPECT_EQ(o.OpusBitrate, "40000");
    EXPECT_EQ(o.Output, "/out/x.mp3");
    EXPECT_EQ(o.Inputs, std::vector<std::string>{"a.dts"});

    // 0 jobs becomes 1, and the bitrate is capped at 320000. After "--", a word starting with '-'
    // is an input.
    o = Parse({"--multi=0", "--opus-bitrate=500000", "--", "-dash.ac3"});
    EXPECT_EQ(o.MaxJobs, 1);
    EXPECT_EQ(o.OpusBitrate, "320000");
    EXPECT_EQ(o.Inputs, std::vector<std::string>{"-dash.ac3"});

    // A non-number for either option gives 0 jobs and the default bitrate of 96000, with no error.
    o = Parse({"-m", "x", "--opus-bitrate", "fast", "a.ac3"});
    EXPECT_EQ(o.MaxJobs, 0);
    EXPECT_EQ(o.OpusBitrate, "96000");

    EXPECT_FALSE(o.DescribedRoad); // the streamed road unless asked
    EXPECT_TRUE(Parse({"--described-road", "a.ac3"}).DescribedRoad);

    // --sofa switches the mode to Sofa. A radius of 0 is replaced by the tiny positive "1e-20".
    o = Parse({"--sofa", "/usr/share/libmysofa/default.sofa", "--radius", "0", "a.ac3"});
    EXPECT_EQ(o.Mode, ConvertModeSofa);
    EXPECT_EQ(o.SofaRadius, "1e-20");

    // Asking for the version needs no input.
    o = Parse({"--version"});
    EXPECT_TRUE(o.Version);
}

TEST(CliArguments, ErrorsAreWords)
{
    struct Case
    {
        std::vector<std::string> Args;
        std::string Error;
    };
    // Errors are checked word for word. An option left without its value, or a flag given
    // "=value", is refused. Tag options refuse more than one input.
    const Case cases[] = {
        {{"--bogus", "a.dts"}, "Unknown option --bogus"},
        {{"a.dts", "-o"}, "Option -o needs a value"},
        {{}, "No input file given"},
        {{"--preset", "loud", "a.dts"}, "--preset takes medium, standard, extreme or insane, not \"loud\""},
        {{"--type", "fast", "a.dts"}, "--type takes freq or time, not \"fast\""},
        {{"--title", "T", "a.dts", "b.dts"}, "--title, --artist, --album and --year apply to one input only"},
        {{"--keep-wav=yes", "a.dts"}, "Option --keep-wav takes no value"},
        {{"--described-road=1", "a.dts"}, "Option --described-road takes no value"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        Parse(c.Args, &error);
        EXPECT_EQ(error, c.Error);
    }
}

TEST(CliArguments, LevelOptions)
{
    TCliOptions o = Parse({"a.ac3"});
    // The defaults: peak normalisation, gain tags written, and the decoder's own dynamic range.
    EXPECT_FALSE(o.Level.Loudness); // peak normalisation unless asked
    EXPECT_TRUE(o.Level.GainTags);
    EXPECT_EQ(o.Level.DynamicRange, EDynamicRange::Decoder);

    o = Parse({"--loudness", "a.ac3"});
    EXPECT_TRUE(o.Level.Loudness);
    // --loudness without '=' takes no next word and uses -16 LUFS with a -1 dBTP ceiling.
    EXPECT_EQ(o.Level.TargetLufs, -16.0);
    EXPECT_EQ(o.Level.CeilingDbtp, -1.0);
    EXPECT_EQ(o.Inputs, std::vector<std::string>{"a.ac3"});

    // A leading '+' is accepted in "+6".
    o = Parse({"--loudness=-23", "--true-peak", "-2.5", "--dialogue=+6", "--drc", "night", "a.ac3"});
    EXPECT_EQ(o.Level.TargetLufs, -23.0);
    EXPECT_EQ(o.Level.CeilingDbtp, -2.5);
    EXPECT_EQ(o.Level.DialogueDb, 6.0);
    EXPECT_EQ(o.Level.DynamicRange, EDynamicRange::Night);
    EXPECT_EQ(Parse({"--drc=mastered", "--dialogue", "3", "a.ac3"}).Level.DynamicRange,
              EDynamicRange::Mastered);

    o = Parse({"--measure-only", "a.flac", "b.opus"});
    EXPECT_TRUE(o.MeasureOnly);
    EXPECT_EQ(o.Inputs.size(), 2u);
}

TEST(CliArguments, BadLevelValuesAreRefusedWithAMessage)
{
    struct Case
    {
        std::vector<std::string> Args;
        std::string ErrorPart;
    };
    const Case cases[] = {
        {{"--loudness=loud", "a.dts"}, "--loudness takes a loudness in LUFS"},
        {{"--loudness=-3", "a.dts"}, "The loudness target must lie from -50.0 to -5.0 LUFS"},
        {{"--loudness=-16,5", "a.dts"}, "not \"-16,5\""},
        {{"--loudness", "--true-peak", "1", "a.dts"},
         "The true-peak ceiling must lie from -12.0 to 0.0 dBTP"},
        {{"--true-peak", "-1", "a.dts"}, "--true-peak goes with --loudness"},
        {{"--true-peak", "a.dts"}, "--true-peak takes a true peak in dBTP"},
        {{"--dialogue", "13", "a.dts"}, "The dialogue lift must lie from 0.0 to 12.0 dB"},
        {{"--dialogue", "-3", "a.dts"}, "The dialogue lift must lie"},
        {{"--dialogue", "loud", "a.dts"}, "--dialogue takes a gain in dB"},
        {{"--drc", "off", "a.dts"}, "--drc takes mastered or night, not \"off\""},
        {{"--drc"}, "Option --drc needs a value"},
        {{"--measure-only"}, "No input file given"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        Parse(c.Args, &error);
        // Only a part of each message is checked, so the exact wording of the rest may differ.
        EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error << " / " << c.ErrorPart;
    }
}

TEST(CliArguments, TheHelpNamesTheLevelOptions)
{
    const std::string usage = CliUsage();
    for (const char* option : {"--loudness[=LUFS]", "--true-peak DB", "--dialogue DB", "--drc mastered|night",
                               "--measure-only", "--add-to-film", "--extract N -o OUT --dvd LOCATION"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

struct NamingCase
{
    const char* Name;
    EConvertMode Mode;
    std::vector<std::string> Inputs;
    std::string Output;
    std::vector<std::string> Expected; // "!" prefix: the error text
};

class CliNaming : public ::testing::TestWithParam<NamingCase>
{
};

TEST_P(CliNaming, OutputsFollowTheBatchRules)
{
    const NamingCase& c = GetParam();
    TCliOptions options;
    options.Mode = c.Mode;
    options.Inputs = c.Inputs;
    options.Output = c.Output;
    // One planned entry per input. The Output of an entry with an Error is not checked.
    const std::vector<TPlannedJob> plan = PlanOutputs(options);
    ASSERT_EQ(plan.size(), c.Expected.size());
    for (size_t i = 0; i < plan.size(); ++i)
    {
        if (c.Expected[i][0] == '!')
            EXPECT_EQ("!" + plan[i].Error, c.Expected[i]);
        else
            EXPECT_EQ(plan[i].Output, c.Expected[i]);
    }
}

// Without -o the output goes beside the input with the mode's suffix and .flac. The suffix is not
// doubled, even in lower case (x_hp). One input with -o takes that name exactly, with no suffix
// added. Several inputs use -o's folder and type, and a repeated stem is numbered. An output with
// no known audio extension ("my.song", "a.ogg") becomes an error. Blanks, quotes and a leading
// dash are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, CliNaming,
    ::testing::Values(
        NamingCase{
            "OneInputBesideItselfHeadphone", ConvertModeHeadphone, {"/m/song.dts"}, "", {"/m/song_HP.flac"}},
        NamingCase{"OneInputBesideItselfSpeaker", ConvertModeSpeaker, {"/m/song.wav"}, "", {"/m/song.flac"}},
        NamingCase{"OneInputBesideItselfSofa", ConvertModeSofa, {"/m/song.ac3"}, "", {"/m/song_Sofa.flac"}},
        NamingCase{
            "OneInputExactName", ConvertModeHeadphone, {"/m/song.dts"}, "/o/mine.mp3", {"/o/mine.mp3"}},
        NamingCase{"SuffixNotDoubled", ConvertModeHeadphone, {"/m/x_hp.dts"}, "", {"/m/x_hp.flac"}},
        NamingCase{"SeveralInputsFolderAndType",
                   ConvertModeHeadphone,
                   {"/m/a.dts", "/n/b.ac3"},
                   "/o/AutoCreatedFilename.opus",
                   {"/o/a_HP.opus", "/o/b_HP.opus"}},
        NamingCase{"SeveralSpeaker",
                   ConvertModeSpeaker,
                   {"/m/a.dts", "/m/b.ac3"},
                   "/o/x.wav",
                   {"/o/a.wav", "/o/b.wav"}},
        NamingCase{"SameNameGetsNumbered",
                   ConvertModeHeadphone,
                   {"/m/a.dts", "/m/a.ac3", "/m/a.mlp"},
                   "",
                   {"/m/a_HP.flac", "/m/a_HP_2.flac", "/m/a_HP_3.flac"}},
        NamingCase{"NoPointInOutput",
                   ConvertModeHeadphone,
                   {"/m/a.dts"},
                   "/o/my.song",
                   {"!Unsupported output filename, filename with point?"}},
        NamingCase{"OddOutputType",
                   ConvertModeHeadphone,
                   {"/m/a.dts"},
                   "/o/a.ogg",
                   {"!Unsupported output filename, filename with point?"}},
        NamingCase{"BlanksQuotesAndDash",
                   ConvertModeHeadphone,
                   {"/m/-it's \"a\" song.dts"},
                   "",
                   {"/m/-it's \"a\" song_HP.flac"}}),
    [](const ::testing::TestParamInfo<NamingCase>& param) { return std::string(param.param.Name); });

} // namespace
} // namespace sonvexa
