/*
 * Tests the desktop program's rules, which are plain functions. It covers parsing the command line
 * into a save format, a job limit, option files and input files. It covers sorting given and
 * dropped files, planning output names for one file or a batch, and completing a typed save name
 * from a dialog filter. It also covers how a job's end, a Break, a skipped file and the number of
 * running conversions are worded. Most tests are tables of cases. Tests that need real files
 * create them in a temporary folder named with the process id and remove that folder at the end.
 */
#include "app/MainWindowRules.h"
#include "convert/BatchPlan.h"
#include "gui/Dialogs.h"

#include "convert/ConversionJob.h"
#include "convert/JobHost.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// ---- command line ------------------------------------------------------------------------------

struct TOptionCase
{
    const char* Name;
    std::vector<std::string> Args;
    // Only DefaultExt and FilterIndex are compared. In these cases the index is 1 for wav, 2 for
    // mp3, 3 for flac and 4 for opus.
    TSaveFormat Format;
    // Expected MaxJobsFromOption result: 0 when no usable limit was given, otherwise the whole
    // number clamped to 1..8.
    int MaxJobs;
};

class CommandLine : public ::testing::TestWithParam<TOptionCase>
{
};

TEST_P(CommandLine, GivesSaveFormatAndJobLimit)
{
    // Each case runs through ParseCommandLine and then the two converters, so it checks the
    // parsing and the mapping together.
    const TCommandLineOptions options = ParseCommandLine(GetParam().Args);
    const TSaveFormat format = SaveFormatForOption(options.Format);
    EXPECT_EQ(format.DefaultExt, GetParam().Format.DefaultExt);
    EXPECT_EQ(format.FilterIndex, GetParam().Format.FilterIndex);
    EXPECT_EQ(MaxJobsFromOption(options.Multi), GetParam().MaxJobs);
}

// The format value is matched without regard to case, and an unknown one such as ogg falls back to
// flac. A whole-number -m value is clamped to 1..8 (20 gives 8, 0 and -3 give 1). A fraction, a
// non-number or a missing value gives 0. In ValueLooksLikeOption, -f takes "-m" as its value,
// which names no format, so the format is flac and no job limit is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(TOptionCase{"None", {}, {"flac", 3}, 0},
                      TOptionCase{"ShortMp3", {"-f", "mp3"}, {"mp3", 2}, 0},
                      TOptionCase{"LongUpperFlac", {"--format=FLAC"}, {"flac", 3}, 0},
                      TOptionCase{"ShortOggIsFlac", {"-f", "ogg"}, {"flac", 3}, 0},
                      TOptionCase{"LongWav", {"--format=Wav"}, {"wav", 1}, 0},
                      TOptionCase{"ShortOpus", {"-f", "OPUS"}, {"opus", 4}, 0},
                      TOptionCase{"MultiAboveEight", {"-m", "20"}, {"flac", 3}, 8},
                      TOptionCase{"MultiZeroIsOne", {"-m", "0"}, {"flac", 3}, 1},
                      TOptionCase{"MultiNegativeIsOne", {"--multi=-3"}, {"flac", 3}, 1},
                      TOptionCase{"MultiNotNumber", {"-m", "x"}, {"flac", 3}, 0},
                      TOptionCase{"MultiFraction", {"--multi=2.5"}, {"flac", 3}, 0},
                      TOptionCase{"MultiLong", {"--multi=4"}, {"flac", 3}, 4},
                      TOptionCase{"ShortAtEndHasEmptyValue", {"-m"}, {"flac", 3}, 0},
                      TOptionCase{"Combined", {"-m", "3", "--format=mp3", "stray"}, {"mp3", 2}, 3},
                      TOptionCase{"ValueLooksLikeOption", {"-f", "-m", "5"}, {"flac", 3}, 0}),
    [](const ::testing::TestParamInfo<TOptionCase>& p) { return std::string(p.param.Name); });

TEST(CommandLineParse, ShortTakesNextArgumentLongTakesTextAfterEquals)
{
    // The short option -s keeps its value whole, blanks included. --format without '=' still sets
    // Format, to "", and does not take the next word. -r then takes "z.hrtf" and overwrites the
    // value set by --hrtf.
    const TCommandLineOptions options =
        ParseCommandLine({"-s", "/a b/x.sofa", "--hrtf=/c=d/y.hrtf", "--format", "-r", "z.hrtf"});
    ASSERT_TRUE(options.Sofa);
    EXPECT_EQ(*options.Sofa, "/a b/x.sofa");
    ASSERT_TRUE(options.Hrtf);
    EXPECT_EQ(*options.Hrtf, "z.hrtf"); // the later occurrence wins
    ASSERT_TRUE(options.Format);
    EXPECT_EQ(*options.Format, "");
    EXPECT_FALSE(options.Multi);
}

struct TFilesCase
{
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Files;
    const char* Format; // the -f / --format value, null when absent
};

class CommandLineFiles : public ::testing::TestWithParam<TFilesCase>
{
};

// Files to convert come from the arguments that are no option and no option's value.
TEST_P(CommandLineFiles, AreTheArgumentsThatAreNoOptionNorValue)
{
    const TCommandLineOptions options = ParseCommandLine(GetParam().Args);
    EXPECT_EQ(options.Files, GetParam().Files);
    if (GetParam().Format)
    {
        ASSERT_TRUE(options.Format);
        EXPECT_EQ(*options.Format, GetParam().Format);
    }
    else
    {
        EXPECT_FALSE(options.Format);
    }
}

// The short options -f, -m, -s and -r consume the next word even when it looks like a file. Flags
// such as --described-road take no value. An unknown -x is dropped without swallowing "a.ac3".
// After "--" every word, dashed or not, is a file. A short option at the very end still sets its
// value to "".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFiles,
    ::testing::Values(
        TFilesCase{"None", {}, {}, nullptr},
        TFilesCase{"TwoFiles", {"a.ac3", "/x/b.flac"}, {"a.ac3", "/x/b.flac"}, nullptr},
        TFilesCase{"ValuesOfShortOptionsAreNoFiles",
                   {"-f", "wav", "-m", "2", "-s", "k.sofa", "-r", "h.hrtf", "a.ac3"},
                   {"a.ac3"},
                   "wav"},
        TFilesCase{"ValueThatLooksLikeAFile", {"-f", "song.flac", "b.flac"}, {"b.flac"}, "song.flac"},
        TFilesCase{"FlagsBetweenFiles",
                   {"a.ac3", "--described-road", "b.flac", "--accept-short"},
                   {"a.ac3", "b.flac"},
                   nullptr},
        TFilesCase{"LongWithEquals", {"--format=mp3", "a.ac3"}, {"a.ac3"}, "mp3"},
        // "--format mp3" carries no value, but its word is not a file either.
        TFilesCase{"LongWithoutEqualsSkipsItsWord", {"--format", "mp3", "a.ac3"}, {"a.ac3"}, ""},
        TFilesCase{"UnknownOptionIgnored", {"-x", "a.ac3"}, {"a.ac3"}, nullptr},
        TFilesCase{"AfterDoubleDashEverythingIsAFile",
                   {"--", "-f", "--help", "a.ac3"},
                   {"-f", "--help", "a.ac3"},
                   nullptr},
        TFilesCase{"ShortOptionAtTheEnd", {"a.ac3", "-f"}, {"a.ac3"}, ""}),
    [](const ::testing::TestParamInfo<TFilesCase>& p) { return std::string(p.param.Name); });

TEST(GivenFiles, AcceptedAreAbsoluteAndEveryOtherIsNamedWithItsReason)
{
    // The folder carries the process id, so runs in parallel processes do not share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sonvexa_app_given_" + std::to_string(::getpid()));
    // The folder is named with a supported extension, so only the folder check can refuse it, not
    // the type check.
    std::filesystem::create_directories(dir / "folder.flac");
    const std::string song = (dir / "song.AC3").string();
    const std::string notes = (dir / "notes.txt").string();
    std::ofstream(song) << "x";
    std::ofstream(notes) << "x";
    const std::string missing = (dir / "gone.flac").string();
    const std::string folder = (dir / "folder.flac").string();

    // Only an existing regular file of a supported type is accepted, and the extension is compared
    // without case ("song.AC3"). Refused entries keep their given order, each with its reason
    // appended after ": ".
    const TGivenFiles given = SortGivenFiles({song, missing, notes, folder});
    EXPECT_EQ(given.Accepted, std::vector<std::string>{song});
    EXPECT_EQ(given.Refused, (std::vector<std::string>{missing + ": does not exist",
                                                       notes + ": not a type this program converts",
                                                       folder + ": a folder, not a file"}));
    // The heading is "These files are left out:" while something was accepted and "Nothing can be
    // converted:" when nothing was. The message is empty when nothing was refused.
    EXPECT_EQ(RefusedFilesMessage(given), "These files are left out:\n" + given.Refused[0] + "\n" +
                                              given.Refused[1] + "\n" + given.Refused[2]);
    const TGivenFiles none = SortGivenFiles({missing});
    EXPECT_TRUE(none.Accepted.empty());
    EXPECT_EQ(RefusedFilesMessage(none), "Nothing can be converted:\n" + missing + ": does not exist");
    EXPECT_EQ(RefusedFilesMessage(SortGivenFiles({song})), "");

    // A relative name is taken from the current folder.
    const std::filesystem::path before = std::filesystem::current_path();
    // The process's current folder changes here. An EXPECT does not return, so the restore below
    // always runs before the folder is removed.
    std::filesystem::current_path(dir);
    EXPECT_EQ(SortGivenFiles({"song.AC3"}).Accepted, std::vector<std::string>{song});
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
}

TEST(DroppedUris, LocalFilesAreDecodedOthersStayAsTheyAre)
{
    EXPECT_EQ(FilesFromUriList("file:///home/u/My%20Film.ac3\r\n"
                               "# a comment\r\n"
                               "file://localhost/tmp/b%C3%A9.flac\r\n"
                               "http://example.invalid/c.flac\r\n"
                               "file:///bad%2\r\n"
                               "file:///nul%00byte.flac\r\n"
                               "\r\n"
                               "file:///last.wav"),
              (std::vector<std::string>{"/home/u/My Film.ac3", "/tmp/b\xC3\xA9.flac",
                                        "http://example.invalid/c.flac", "file:///bad%2",
                                        "file:///nul%00byte.flac", "/last.wav"}));
    EXPECT_TRUE(FilesFromUriList("").empty());
}

TEST(CommandLineParse, OptionFileNeedsExtensionAndExistence)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sonvexa_app_optfile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string upper = (dir / "my.HRTF").string();
    const std::string txt = (dir / "my.txt").string();
    std::ofstream(upper) << "x";
    std::ofstream(txt) << "x";
    // The extension is compared without case, so "my.HRTF" passes for ".hrtf". A wrong extension,
    // a missing file or a folder fails. A folder fails even with an empty extension.
    EXPECT_TRUE(IsUsableOptionFile(upper, ".hrtf"));
    EXPECT_FALSE(IsUsableOptionFile(txt, ".hrtf"));
    EXPECT_FALSE(IsUsableOptionFile((dir / "gone.hrtf").string(), ".hrtf"));
    EXPECT_FALSE(IsUsableOptionFile(dir.string(), ""));
    std::filesystem::remove_all(dir);
}

// ---- output names ------------------------------------------------------------------------------

struct TNamingCase
{
    const char* Name;
    EConvertMode Mode;
    std::vector<std::string> Files;
    std::string Chosen; // what the save dialog returned
    // What ProposeOutputName returns: the first source's folder with a trailing slash. For one
    // file the name is its stem plus the mode's suffix (_HP, _Sofa, none for speaker); for several
    // files it is the fixed name AutoCreatedFilename.
    std::string ProposedDir, ProposedName;
    // The outputs PlanBatch makes from Chosen, in input order.
    std::vector<std::string> Outputs;
};

class Naming : public ::testing::TestWithParam<TNamingCase>
{
};

// The planner both programs use: one file gets the chosen name (with the mode's suffix); several
// files are named after their sources in the chosen folder, kept apart within the batch.
TEST_P(Naming, ProposalAndJobOutputs)
{
    const TNamingCase& c = GetParam();
    const TSaveProposal proposal = ProposeOutputName(c.Files, c.Mode);
    EXPECT_EQ(proposal.Directory, c.ProposedDir);
    EXPECT_EQ(proposal.FileName, c.ProposedName);
    TBatchRequest request;
    request.Inputs = c.Files;
    request.Mode = c.Mode;
    request.Output = c.Chosen;
    std::vector<std::string> outputs;
    for (const TPlannedFile& file : PlanBatch(request))
    {
        outputs.push_back(file.Output);
        // Every planned file also carries a WAV name, which is its output with the extension
        // changed to .wav.
        EXPECT_EQ(file.WavName, ChangeFileExt(file.Output, ".wav"));
    }
    EXPECT_EQ(outputs, c.Outputs);
}

// For one file the chosen folder and extension are kept, and the mode's suffix is added unless the
// name already ends with it ("mine.flac" becomes mine_HP.flac). For several files only the chosen
// folder and extension count, with case kept as in .WAV, and each source's stem is used. A
// repeated stem gets _2, _3 in input order, whatever its source folder. A name already taken is
// skipped: a_2.dts would be a_2, which the second a already holds, so it becomes a_2_2.
INSTANTIATE_TEST_SUITE_P(Cases, Naming,
                         ::testing::Values(TNamingCase{"OneFileProposed",
                                                       ConvertModeHeadphone,
                                                       {"/music/song.dts"},
                                                       "/out/song_HP.flac",
                                                       "/music/",
                                                       "song_HP",
                                                       {"/out/song_HP.flac"}},
                                           TNamingCase{"OneFileOwnName",
                                                       ConvertModeHeadphone,
                                                       {"/music/song.dts"},
                                                       "/out/mine.flac",
                                                       "/music/",
                                                       "song_HP",
                                                       {"/out/mine_HP.flac"}},
                                           TNamingCase{"OneFileSpeakerKeepsSourceName",
                                                       ConvertModeSpeaker,
                                                       {"/music/song.flac"},
                                                       "/music/song.flac",
                                                       "/music/",
                                                       "song",
                                                       {"/music/song.flac"}},
                                           TNamingCase{"OneFileSofa",
                                                       ConvertModeSofa,
                                                       {"/m/a.ac3"},
                                                       "/o/a_Sofa.mp3",
                                                       "/m/",
                                                       "a_Sofa",
                                                       {"/o/a_Sofa.mp3"}},
                                           TNamingCase{"TwoFiles",
                                                       ConvertModeHeadphone,
                                                       {"/music/a.dts", "/music/b.ac3"},
                                                       "/out/AutoCreatedFilename.flac",
                                                       "/music/",
                                                       "AutoCreatedFilename",
                                                       {"/out/a_HP.flac", "/out/b_HP.flac"}},
                                           TNamingCase{"SpeakerBatchNoSuffix",
                                                       ConvertModeSpeaker,
                                                       {"/m/a.dts", "/m/b.wav"},
                                                       "/o/AutoCreatedFilename.WAV",
                                                       "/m/",
                                                       "AutoCreatedFilename",
                                                       {"/o/a.WAV", "/o/b.WAV"}},
                                           TNamingCase{"SameNameGetsCounter",
                                                       ConvertModeHeadphone,
                                                       {"/m/a.dts", "/m/a.ac3", "/n/a.mlp"},
                                                       "/o/x.flac",
                                                       "/m/",
                                                       "AutoCreatedFilename",
                                                       {"/o/a_HP.flac", "/o/a_HP_2.flac", "/o/a_HP_3.flac"}},
                                           TNamingCase{"CounterSkipsTakenNames",
                                                       ConvertModeSpeaker,
                                                       {"/m/a.dts", "/m/a.ac3", "/m/a_2.dts"},
                                                       "/o/x.flac",
                                                       "/m/",
                                                       "AutoCreatedFilename",
                                                       {"/o/a.flac", "/o/a_2.flac", "/o/a_2_2.flac"}}),
                         [](const ::testing::TestParamInfo<TNamingCase>& p)
                         { return std::string(p.param.Name); });

// ---- save dialog names -------------------------------------------------------------------------

struct TSaveNameCase
{
    const char* Name;
    std::string Typed;
    // A 1-based position among SaveDialog2Filter's entries; 2, 3 and 4 give mp3, flac and opus
    // here.
    int FilterIndex;
    std::string Expected;
};

class SaveName : public ::testing::TestWithParam<TSaveNameCase>
{
};

TEST_P(SaveName, IsCompletedFromTheSelectedFilter)
{
    // An extension is added only when the file part of the typed name has no dot, so a dot in a
    // folder name does not count. An index outside the filter's entries uses the last argument,
    // "flac", in its place.
    EXPECT_EQ(CompleteSaveName(GetParam().Typed, SaveDialog2Filter, GetParam().FilterIndex, "flac"),
              GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveName,
    ::testing::Values(TSaveNameCase{"NoExtGetsFilterExt", "/o/song", 2, "/o/song.mp3"},
                      TSaveNameCase{"NoExtFlac", "/o/song_HP", 3, "/o/song_HP.flac"},
                      TSaveNameCase{"OutOfRangeIndexUsesDefault", "/o/song", 9, "/o/song.flac"},
                      TSaveNameCase{"TypedExtensionKept", "/o/my.song", 1, "/o/my.song"},
                      TSaveNameCase{"DotInDirectoryOnly", "/o.d/song", 4, "/o.d/song.opus"}),
    [](const ::testing::TestParamInfo<TSaveNameCase>& p) { return std::string(p.param.Name); });

TEST(DialogFilter, SplitsCaptionsAndPatterns)
{
    // Entries are split on '|' into caption and pattern pairs, and the patterns are split on ';'.
    // An empty filter gives no entries.
    const auto entries = ParseDialogFilter("Audio files|*.dts;*.DTS|sofa|*.sofa");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Caption, "Audio files");
    EXPECT_EQ(entries[0].Patterns, (std::vector<std::string>{"*.dts", "*.DTS"}));
    EXPECT_EQ(entries[1].Patterns, (std::vector<std::string>{"*.sofa"}));
    EXPECT_TRUE(ParseDialogFilter("").empty());
    // Multi-pattern entries do not decide an extension.
    EXPECT_EQ(CompleteSaveName("/o/x", "Audio|*.a;*.b", 1, "flac"), "/o/x.flac");
}

TEST(BeforeStartSofa, FileMustExist)
{
    // The message is empty only for an existing file. An empty name is reported as not existing,
    // and other names are quoted in the message.
    EXPECT_NE(RefuseSofaFile("").find("does not exist"), std::string::npos);
    EXPECT_NE(RefuseSofaFile("/nonexistent/x.sofa").find("/nonexistent/x.sofa"), std::string::npos);
    char pattern[] = "/tmp/sonvexa-sofa-XXXXXX.sofa";
    // A suffix length of 5 keeps ".sofa" and fills in the six X's, which gives a new file that
    // exists.
    const int fd = mkstemps(pattern, 5);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(RefuseSofaFile(pattern), "");
    unlink(pattern);
}

// ---- how a job's end is reported -----------------------------------------------------------------

struct TOutcomeCase
{
    const char* Name;
    std::int32_t ErrorCode;
    // What the job reports as its failed operation; it is put in parentheses after the cause.
    const char* FailedStep;
    bool Break;
    bool ResultMade;
    const char* Text;
};

class JobEnd : public ::testing::TestWithParam<TOutcomeCase>
{
};

// JobFailureText is empty when a result was made. Otherwise the cause comes from the error code,
// followed by the step. Break is added as a second clause only when another cause exists. With
// ErrStopped, or with no code, Break alone is the whole text.
TEST_P(JobEnd, NamesTheRealCause)
{
    TJobOutcome outcome;
    outcome.ErrorCode = GetParam().ErrorCode;
    outcome.FailedStep = GetParam().FailedStep;
    outcome.BreakPressed = GetParam().Break;
    outcome.ResultMade = GetParam().ResultMade;
    EXPECT_EQ(JobFailureText(outcome), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobEnd,
    ::testing::Values(
        TOutcomeCase{"Delivered", 0, "", false, true, ""},
        TOutcomeCase{"CreateGaveUp", ErrCreateGaveUp, "Cannot create /out/a.wav", false, false,
                     "a file could not be created (Cannot create /out/a.wav)"},
        // Break cut a retry wait short: the failed file operation is the cause, Break is mentioned.
        TOutcomeCase{"CreateGaveUpAndBreak", ErrCreateGaveUp, "Cannot create /out/a.wav", true, false,
                     "a file could not be created (Cannot create /out/a.wav); Break was pressed as well"},
        TOutcomeCase{"BreakOnly", 0, "", true, false, "stopped by Break"},
        // Break stopped the job: said once, not three times.
        TOutcomeCase{"StoppedByBreak", ErrStopped, "Stopped by Break while writing /out/a.wav", true, false,
                     "stopped by Break"},
        TOutcomeCase{"NoResultWithoutCode", 0, "ffmpeg failed", false, false,
                     "no result was written (ffmpeg failed)"},
        TOutcomeCase{"NoResultNoStep", 0, "", false, false, "no result was written"}),
    [](const ::testing::TestParamInfo<TOutcomeCase>& p) { return std::string(p.param.Name); });

struct TBreakCase
{
    const char* Name;
    std::int32_t ErrorCode;
    bool Break;
    bool ResultMade;
    // The intermediate WAV left on disk, or empty when none was kept.
    const char* Kept;
    const char* Text;
};

class BreakLine : public ::testing::TestWithParam<TBreakCase>
{
};

// The confirmation appears only when Break was pressed and the code is ErrStopped or 0. It names
// the kept WAV or says no result was kept. Another error code, or no Break, gives "".
TEST_P(BreakLine, ConfirmsTheUsersOwnBreakOnceWithWhatWasKept)
{
    TJobOutcome outcome;
    outcome.SourceName = "/in/a.flac";
    outcome.OutputName = "/out/a_HP.flac";
    outcome.ErrorCode = GetParam().ErrorCode;
    outcome.FailedStep = "Stopped by Break while writing /out/a_HP.wav";
    outcome.BreakPressed = GetParam().Break;
    outcome.ResultMade = GetParam().ResultMade;
    EXPECT_EQ(BreakConfirmation(outcome, GetParam().Kept), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BreakLine,
    ::testing::Values(
        TBreakCase{"StoppedWithWavKept", ErrStopped, true, false, "/out/a_HP.wav",
                   "stopped by Break; the finished WAV /out/a_HP.wav was kept"},
        TBreakCase{"StoppedNothingKept", ErrStopped, true, false, "", "stopped by Break; no result was kept"},
        TBreakCase{"BreakWithoutCode", 0, true, false, "", "stopped by Break; no result was kept"},
        // A failure of its own is reported as that failure, not as a Break.
        TBreakCase{"OtherCauseAndBreak", ErrCreateGaveUp, true, false, "", ""},
        TBreakCase{"NoBreak", ErrEncodeFailed, false, false, "", ""},
        TBreakCase{"Delivered", 0, false, true, "", ""}),
    [](const ::testing::TestParamInfo<TBreakCase>& p) { return std::string(p.param.Name); });

TEST(BreakLine, TheKeptWavIsTheOutputsWavWhenItIsThere)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sonvexa_app_kept_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string output = (dir / "a_HP.flac").string();
    // Empty while the output's .wav sibling is missing; once that file exists, its full path is
    // returned.
    EXPECT_EQ(KeptWavOf(output), "");
    std::ofstream((dir / "a_HP.wav").string()) << "RIFF";
    EXPECT_EQ(KeptWavOf(output), (dir / "a_HP.wav").string());
    EXPECT_EQ(KeptWavOf((dir / "a_HP.wav").string()), ""); // a WAV result is no intermediate
    std::filesystem::remove_all(dir);
}

TEST(SkippedFiles, SayWhyTheyWereSkipped)
{
    // A channel count of -1 (no stream chosen) or 0 gives the same reason. Counts 1 and 9 lie on
    // either side of the 2 to 8 that are converted.
    EXPECT_EQ(SkipReason(-1), "no usable audio");
    EXPECT_EQ(SkipReason(0), "no usable audio");
    EXPECT_EQ(SkipReason(1), "mono (one channel); only 2 to 8 channels are converted");
    EXPECT_EQ(SkipReason(9), "9 channels are not supported");
}

// The desktop entry offers the program for exactly the files it converts: every listed MIME type
// has a file name pattern the program accepts, and every accepted pattern's type is listed.
TEST(DesktopEntry, MimeTypesMatchTheAcceptedInputs)
{
    std::ifstream globs("/usr/share/mime/globs2");
    if (!globs)
        GTEST_SKIP() << "no shared MIME database (/usr/share/mime/globs2)";
    // SONVEXA_SOURCE_DIR is a macro the test build must define as the source folder.
    std::ifstream entry(std::string(SONVEXA_SOURCE_DIR) + "/packaging/sonvexa.desktop");
    ASSERT_TRUE(entry);
    std::set<std::string> listed;
    for (std::string line; std::getline(entry, line);)
    {
        if (line.rfind("MimeType=", 0) != 0)
            continue;
        // Walks the ';'-separated list after the 9 characters of "MimeType=". An empty piece, such
        // as the one after a trailing ';', is not inserted.
        for (std::string::size_type start = 9, end; start < line.size(); start = end + 1)
        {
            end = line.find(';', start);
            if (end == std::string::npos)
                end = line.size();
            if (end > start)
                listed.insert(line.substr(start, end - start));
        }
    }
    ASSERT_FALSE(listed.empty());
    // "weight:type:pattern[:flags]"; only plain "*.ext" patterns name an extension.
    std::map<std::string, std::set<std::string>> typesOfExt, extsOfType;
    for (std::string line; std::getline(globs, line);)
    {
        // "50:audio/flac:*.flac" gives the type "audio/flac" and the pattern "*.flac". A line with
        // fewer than two colons is skipped, since a missing first colon makes second npos as well.
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (line.empty() || line[0] == '#' || second == std::string::npos)
            continue;
        const std::string type = line.substr(first + 1, second - first - 1);
        std::string pattern = line.substr(second + 1);
        // Drops the optional flags field after the pattern.
        pattern = pattern.substr(0, pattern.find(':'));
        // Patterns such as "*.[Ff]lac" or "*.tar.*" are skipped, because they name no single
        // extension.
        if (pattern.rfind("*.", 0) != 0 || pattern.find_first_of("*?[", 2) != std::string::npos)
            continue;
        // The extension keeps its dot, so IsSupportedInput is asked about a name such as "f.flac".
        typesOfExt[pattern.substr(1)].insert(type);
        extsOfType[type].insert(pattern.substr(1));
    }
    for (const std::string& type : listed)
    {
        bool accepted = false;
        // A listed type unknown to the database gets an empty set here and so fails.
        for (const std::string& ext : extsOfType[type])
            accepted = accepted || IsSupportedInput("f" + ext);
        EXPECT_TRUE(accepted) << type << " is listed, but none of its files is accepted";
    }
    for (const auto& [ext, types] : typesOfExt)
    {
        // Each accepted extension must have at least one of its types listed.
        if (!IsSupportedInput("f" + ext))
            continue;
        bool found = false;
        for (const std::string& type : types)
            found = found || listed.count(type) != 0;
        EXPECT_TRUE(found) << ext << " is accepted, but none of its types is listed";
    }
}

TEST(StatusLine, SaysHowManyConversionsRun)
{
    // Zero gives an empty status line, and one uses the singular.
    EXPECT_EQ(RunningConversionsText(0), "");
    EXPECT_EQ(RunningConversionsText(1), "1 conversion running");
    EXPECT_EQ(RunningConversionsText(3), "3 conversions running");
}

} // namespace
} // namespace sonvexa
