// Faults from outside on real extractions: a disk that fills up, a DVD image with zeroed sectors,
// names taken by a FIFO or a device. A track that is not whole is never saved, and says why.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/DvdTracks.h"
#include "sources/Extraction.h"
#include "sources/MediaFileTracks.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Listing entries in the form DvdTracks reads: title 1 of the fixture image with its announced
// 3.00 s, once as the AC3 stream with aid 128 and once as the LPCM stream with aid 160.
const std::string Ac3Entry =
    "Title 1, Length 3.00 sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128.";
const std::string LpcmEntry =
    "Title 1, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 160.";

class ExtractionFaults : public ::testing::Test
{
protected:
    // Each test needs ffmpeg and the shared fixtures, and gets its own folder from mkdtemp, which
    // fills in the XXXXXX of pattern in place; Out keeps a trailing slash so names are simply
    // appended.
    void SetUp() override
    {
        FFmpeg = FindFFmpeg();
        ASSERT_FALSE(FFmpeg.empty());
        F = &test::ExtractFixtures();
        ASSERT_EQ(F->Error, "");
        std::string pattern = TempDirectory() + "sonvexa-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Out = pattern + "/";
    }
    void TearDown() override
    {
        // The small disk was made from Out, so it is released before Out's tree is removed;
        // removal errors are ignored so cleanup cannot fail a test.
        Disk.reset();
        std::error_code ignored;
        // Out is still empty when SetUp stopped before mkdtemp succeeded.
        if (!Out.empty())
            std::filesystem::remove_all(Out, ignored);
    }
    // A 64 KiB disk: every fixture track is larger.
    bool MountSmallDisk()
    {
        // A disk that cannot be made leaves its reason in Error, which the caller turns into a
        // skip rather than a failure.
        Disk = std::make_unique<test::TSmallDisk>(Out, 64);
        return Disk->Error.empty();
    }
    // Builds an mplayer rip of one DVD entry: title and aid are parsed from the entry, and the
    // entry's own length becomes the announced seconds that the measured result is held against.
    TExtraction DvdRip(const std::string& device, const std::string& entry, const std::string& target)
    {
        std::string title, aid;
        DvdTracks::getTitleAndAid(entry, title, aid);
        TExtraction extraction;
        extraction.Executable = FindMPlayer();
        extraction.ToolName = "mplayer";
        // Everything is captured by value, so the lambda outlives this call; RunExtraction
        // supplies the output name when it asks for the arguments.
        extraction.Arguments =
            [word = DvdTracks::FormatWord(entry), device, title, aid](const std::string& file)
        { return DvdTracks::RipArguments(word, file, device, title, aid); };
        extraction.Target = target;
        extraction.AnnouncedSeconds = EntryLengthSeconds(entry);
        extraction.Announcer = "the DVD";
        extraction.FFmpeg = FFmpeg;
        return extraction;
    }
    // The same for one stream of a media file through ffmpeg; here the announced length comes from
    // running ffmpeg on the file itself.
    TExtraction FileExtraction(const std::string& file, const std::string& specifier, bool copy,
                               const std::string& target)
    {
        TExtraction extraction;
        extraction.Executable = FFmpeg;
        extraction.ToolName = "ffmpeg";
        extraction.Arguments = [file, specifier, copy](const std::string& into)
        { return MediaFileTracks::ExtractArguments(file, specifier, copy, into); };
        extraction.Target = target;
        extraction.AnnouncedSeconds = ReadAnnouncedSeconds(FFmpeg, file, specifier, {});
        extraction.Announcer = "the file";
        extraction.FFmpeg = FFmpeg;
        return extraction;
    }
    TExtractResult Run(const TExtraction& extraction)
    {
        // A fresh windowless log for each run, kept in Log so a test can read what the tool
        // printed, such as DumpedBytes, after Run returns.
        Log = std::make_shared<TTailLog>(nullptr);
        return RunExtraction(extraction, Log, {});
    }
    std::string FFmpeg, Out;
    const test::TExtractFixtures* F = nullptr;
    std::unique_ptr<test::TSmallDisk> Disk;
    std::shared_ptr<TTailLog> Log;
};

// ---- A disk that fills up ----

struct TFullDiskCase
{
    // Used as the test's name; FileCopy also selects a stream copy from the film instead of a
    // decode from the PCM/TrueHD fixture.
    const char* Name;
    bool Dvd;
    const char* What;    // DVD entry, or the stream specifier of a fixture file
    const char* Target;  // name on the small disk
    const char* Figures; // expected in the message ("" when the shortfall is under a second)
};

class FullDisk : public ExtractionFaults, public ::testing::WithParamInterface<TFullDiskCase>
{
};

TEST_P(FullDisk, IsAFailureThatLeavesNothing)
{
    const TFullDiskCase& c = GetParam();
    if (c.Dvd && FindMPlayer().empty())
        GTEST_SKIP() << "no mplayer beside the test program";
    if (!MountSmallDisk())
        GTEST_SKIP() << Disk->Error;
    const std::string target = Disk->Dir + c.Target;
    const std::string name = c.Name;
    // Dvd cases rip from the fixture image; FileCopy copies stream 0:1 of the film and FileDecode
    // decodes stream 0:1 of the PCM/TrueHD file.
    const TExtractResult result = Run(c.Dvd ? DvdRip(F->DVDImage, c.What, target)
                                            : FileExtraction(name == "FileCopy" ? F->Film : F->PcmTrueHD,
                                                             c.What, name == "FileCopy", target));
    // Each case must be reported incomplete even where the tool exits with status 0, as the case
    // comments below say.
    EXPECT_FALSE(result.Complete);
    EXPECT_NE(result.Message.find("nothing was saved"), std::string::npos) << result.Message;
    EXPECT_NE(result.Message.find(c.Figures), std::string::npos) << result.Message;
    // Prints only the message's first line, the part a user reads first.
    std::cout << result.Message.substr(0, result.Message.find("\n")) << "\n";
    // Neither the track nor a part of it is left on the disk.
    EXPECT_EQ(test::FolderEntries(Disk->Dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(
        // mplayer ends with status 0 and says it wrote every byte.
        TFullDiskCase{"DvdDump", true, Ac3Entry.c_str(), "a.ac3", "of the 3.0 s the DVD announces"},
        TFullDiskCase{"DvdDecode", true, LpcmEntry.c_str(), "l.wav", "of the 3.0 s the DVD announces"},
        // ffmpeg ends with status 0 after "Error closing file": the shortfall alone is under a second.
        TFullDiskCase{"FileDecode", false, "0:1", "t.wav", "No space left on device"},
        TFullDiskCase{"FileCopy", false, "0:1", "f.ac3", "of the 2.0 s the file announces"}),
    [](const ::testing::TestParamInfo<TFullDiskCase>& p) { return std::string(p.param.Name); });

// ---- A damaged disc ----

TEST_F(ExtractionFaults, ADamagedDvdImageRipsShortAndIsAFailure)
{
    if (FindMPlayer().empty())
        GTEST_SKIP() << "no mplayer beside the test program";
    // The damaged image is written into Out itself, so it is the only entry expected there at the
    // end.
    const std::string image = Out + "damaged.iso";
    ASSERT_EQ(test::MakeDamagedImage(*F, image), "");
    for (const std::string& entry : {Ac3Entry, LpcmEntry})
    {
        const std::string target = Out + (entry == Ac3Entry ? "d.ac3" : "d.wav");
        const TExtractResult result = Run(DvdRip(image, entry, target));
        EXPECT_EQ(result.ExitCode, 0) << "mplayer itself sees nothing wrong";
        EXPECT_FALSE(result.Complete);
        // Under 1.5 s of the announced 3.0 s: the zeroed sectors cut the track to less than half,
        // yet a length of zero or more is still measured.
        EXPECT_GE(result.MeasuredSeconds, 0.0);
        EXPECT_LT(result.MeasuredSeconds, 1.5);
        EXPECT_NE(result.Message.find("The track is cut short: mplayer wrote "), std::string::npos)
            << result.Message;
        EXPECT_NE(result.Message.find(" s of the 3.0 s the DVD announces; nothing was saved."),
                  std::string::npos)
            << result.Message;
        EXPECT_FALSE(FileExists(target));
    }
    EXPECT_EQ(test::FolderEntries(Out), std::vector<std::string>{"damaged.iso"});
}

TEST_F(ExtractionFaults, AWholeRipIsMeasuredAndLeavesOnlyTheTrack)
{
    if (FindMPlayer().empty())
        GTEST_SKIP() << "no mplayer beside the test program";
    // The intact image gives a complete rip whose measured length matches the announced 3.0 s
    // within 0.1 s.
    const TExtractResult result = Run(DvdRip(F->DVDImage, Ac3Entry, Out + "whole.ac3"));
    ASSERT_TRUE(result.Complete) << result.Message;
    EXPECT_NEAR(result.MeasuredSeconds, 3.0, 0.1);
    // The byte count mplayer reports on its dump line must equal the size of the saved file.
    EXPECT_EQ(Log->DumpedBytes(), static_cast<long long>(test::ReadBytes(Out + "whole.ac3").size()));
    EXPECT_EQ(test::FolderEntries(Out), std::vector<std::string>{"whole.ac3"});
    // A whole copy of the film's stream 0:2 measures its announced 2.0 s and adds exactly one name
    // to Out.
    const TExtractResult file = Run(FileExtraction(F->Film, "0:2", true, Out + "whole.dts"));
    ASSERT_TRUE(file.Complete) << file.Message;
    EXPECT_NEAR(file.MeasuredSeconds, 2.0, 0.1);
    EXPECT_EQ(test::FolderEntries(Out), (std::vector<std::string>{"whole.ac3", "whole.dts"}));
}

// ---- Names taken by something that is not a regular file ----

TEST_F(ExtractionFaults, AFifoOrDeviceUnderTheNameIsRefusedBeforeTheToolStarts)
{
    // A FIFO and two symbolic links, one to that FIFO and one to /dev/null, occupy the three
    // target names.
    ASSERT_EQ(::mkfifo((Out + "fifo.ac3").c_str(), 0600), 0);
    std::filesystem::create_symlink(Out + "fifo.ac3", Out + "to-fifo.ac3");
    std::filesystem::create_symlink("/dev/null", Out + "to-null.ac3");
    for (const char* name : {"fifo.ac3", "to-fifo.ac3", "to-null.ac3"})
    {
        TExtraction extraction = FileExtraction(F->Film, "0:1", true, Out + name);
        extraction.Executable = Out + "no-such-tool"; // started, it would throw
        const TExtractResult result = Run(extraction);
        EXPECT_FALSE(result.Complete);
        // The refusal comes before the tool is started, so the message names the kind of file
        // rather than a failure to start the tool.
        EXPECT_NE(result.Message.find("not a regular file"), std::string::npos) << result.Message;
    }
    struct stat st;
    // lstat does not follow links, so this shows the FIFO itself was not replaced.
    EXPECT_EQ(::lstat((Out + "fifo.ac3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(test::FolderEntries(Out), (std::vector<std::string>{"fifo.ac3", "to-fifo.ac3", "to-null.ac3"}));
}

} // namespace
} // namespace sonvexa
