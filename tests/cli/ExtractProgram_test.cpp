// sonvexa-convert's extraction jobs, run as a user would, on media made at test time.
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sonvexa
{
namespace
{

class ExtractProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Program = ProgramDirectory() + "sonvexa-convert";
        ASSERT_TRUE(FileExists(Program));
        F = &test::ExtractFixtures();
        ASSERT_EQ(F->Error, "");
        std::string pattern = TempDirectory() + "sonvexa-cli-extract-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Out = pattern + "/";
        std::ofstream(Out + "junk.mkv") << "no media in here\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!Out.empty())
            std::filesystem::remove_all(Out, ignored);
    }
    test::TToolRun Run(const std::vector<std::string>& args) { return test::RunProgram(Program, args); }
    bool HaveMPlayer() const { return FileExists(ProgramDirectory() + "mplayer"); }

    std::string Program, Out;
    const test::TExtractFixtures* F = nullptr;
};

TEST_F(ExtractProgram, ListsTheDvdsEntriesNumbered)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    for (const std::string& location : {F->DVDFolder, F->DVDImage})
    {
        const test::TToolRun run = Run({"--list-tracks", "--dvd", location});
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(
            run.Lines,
            (std::vector<std::string>{
                "1\tTitle 1, Length 3.00 sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128.",
                "2\tTitle 1, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 160.",
                "3\tTitle 2, Length 2.00 sec. , audio stream: 0 format: dts (5.1) language: fr aid: 136.",
                "4\tTitle 2, Length 2.00 sec. , audio stream: 1 format: mpeg1 (stereo) language: nl aid: 0.",
                "5\tTitle 3, no audio", "6\tTitle 4, no audio"}));
    }
}

TEST_F(ExtractProgram, ListsTheFilesAudioStreams)
{
    test::TToolRun run = Run({"--list-tracks", F->Film});
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_EQ(run.Lines.size(), 2u);
    EXPECT_EQ(run.Lines[0].rfind("1\t  Stream #0:1", 0), 0u) << run.Lines[0];
    EXPECT_EQ(run.Lines[1].rfind("2\t  Stream #0:2", 0), 0u) << run.Lines[1];
    run = Run({"--list-tracks", F->ManyStreams});
    ASSERT_EQ(run.Lines.size(), 12u);
    EXPECT_EQ(run.Lines[10].rfind("11\t  Stream #0:10", 0), 0u) << run.Lines[10];
}

TEST_F(ExtractProgram, RipsADvdTrack)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // Without an extension the format's own is added, as the window's save dialog does.
    const test::TToolRun run = Run({"--extract", "3", "-o", Out + "track", "--dvd", F->DVDImage});
    EXPECT_EQ(run.ExitCode, 0);
    const test::TStreamFacts facts = test::ProbeFirstAudio(Out + "track.dts");
    EXPECT_EQ(facts.Codec, "dts");
    EXPECT_EQ(facts.Channels, 6);
}

TEST_F(ExtractProgram, ExtractsStreamTenOfAFile)
{
    const test::TToolRun run = Run({"--extract", "11", "-o", Out + "ten.mp2", F->ManyStreams});
    EXPECT_EQ(run.ExitCode, 0);
    const test::TToolRun reference =
        test::RunProgram(ProgramDirectory() + "ffmpeg", {"-v", "error", "-i", F->ManyStreams, "-map", "0:10",
                                                         "-c:a", "copy", Out + "ref.mp2"});
    ASSERT_EQ(reference.ExitCode, 0);
    EXPECT_EQ(test::ReadBytes(Out + "ten.mp2"), test::ReadBytes(Out + "ref.mp2"));
}

struct TStatusCase
{
    const char* Name;
    std::vector<std::string> Args; // "{film}", "{image}", "{out}" expanded
    int Status;
    const char* Leftover; // a file that must not exist afterwards, or ""
    bool NeedsMPlayer;
};

class ExtractStatus : public ExtractProgram, public ::testing::WithParamInterface<TStatusCase>
{
};

TEST_P(ExtractStatus, OnlyACompleteResultIsSuccess)
{
    const TStatusCase& c = GetParam();
    if (c.NeedsMPlayer && !HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    auto expand = [&](std::string text)
    {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{film}", F->Film},
                                         {"{image}", F->DVDImage},
                                         {"{out}", Out}})
            if (text.rfind(key, 0) == 0)
                text = value + text.substr(key.size());
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.Args)
        args.push_back(expand(a));
    const std::string filmBefore = test::ReadBytes(F->Film);
    const std::string imageBefore = test::ReadBytes(F->DVDImage);
    const test::TToolRun run = Run(args);
    EXPECT_EQ(run.ExitCode, c.Status);
    if (*c.Leftover)
    {
        EXPECT_FALSE(FileExists(expand(c.Leftover))) << expand(c.Leftover);
    }
    // Whatever happened, the sources are untouched.
    EXPECT_EQ(test::ReadBytes(F->Film), filmBefore);
    EXPECT_EQ(test::ReadBytes(F->DVDImage), imageBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractStatus,
    ::testing::Values(
        TStatusCase{
            "MissingSource", {"--extract", "1", "-o", "{out}x.ac3", "{out}none.mkv"}, 1, "{out}x.ac3", false},
        TStatusCase{"MissingSourceList", {"--list-tracks", "{out}none.mkv"}, 1, "", false},
        TStatusCase{"FolderAsSource", {"--list-tracks", "{out}"}, 1, "", false},
        TStatusCase{"FileWithoutAudio", {"--list-tracks", "{out}junk.mkv"}, 1, "", false},
        TStatusCase{
            "EntryNotInTheList", {"--extract", "3", "-o", "{out}x.ac3", "{film}"}, 2, "{out}x.ac3", false},
        TStatusCase{
            "EntryNotANumber", {"--extract", "two", "-o", "{out}x.ac3", "{film}"}, 2, "{out}x.ac3", false},
        TStatusCase{
            "FailedExtraction", {"--extract", "2", "-o", "{out}dts.mp3", "{film}"}, 1, "{out}dts.mp3", false},
        TStatusCase{"TargetIsTheSource", {"--extract", "1", "-o", "{film}", "{film}"}, 1, "", false},
        TStatusCase{
            "UnwritableFolder", {"--extract", "1", "-o", "{out}no/dir/x.ac3", "{film}"}, 1, "", false},
        TStatusCase{
            "DvdEntryNotInTheList", {"--extract", "9", "-o", "{out}x.ac3", "--dvd", "{image}"}, 2, "", true},
        TStatusCase{
            "DvdEntryWithoutAudio", {"--extract", "5", "-o", "{out}x.ac3", "--dvd", "{image}"}, 1, "", true},
        TStatusCase{"NoDvdThere", {"--list-tracks", "--dvd", "{out}"}, 1, "", true},
        TStatusCase{"MissingDvd",
                    {"--extract", "1", "-o", "{out}x.ac3", "--dvd", "{out}none.iso"},
                    1,
                    "{out}x.ac3",
                    true},
        TStatusCase{
            "TargetIsTheImage", {"--extract", "1", "-o", "{image}", "--dvd", "{image}"}, 1, "", true}),
    [](const ::testing::TestParamInfo<TStatusCase>& p) { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
