// sonvexa-convert's extraction jobs, run as a user would, on media made at test time.
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Fixture for each test here: SetUp finds sonvexa-convert beside the test program and the shared
// media, then makes a private output folder, and TearDown removes that folder. Tests start the
// real program and judge it only by exit code, printed lines and files on disk.
class ExtractProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Program = ProgramDirectory() + "sonvexa-convert";
        ASSERT_TRUE(FileExists(Program));
        F = &test::ExtractFixtures();
        // The shared fixtures report a failure to build through Error, so an empty Error is the
        // condition for any test to run.
        ASSERT_EQ(F->Error, "");
        // mkdtemp overwrites the XXXXXX in the string's own buffer, so afterwards pattern holds
        // the folder it made. Out gets a trailing "/" so names can be appended directly.
        std::string pattern = TempDirectory() + "sonvexa-cli-extract-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Out = pattern + "/";
        // A text file under a media name; FileWithoutAudio lists it, and the short-rip test
        // expects it among the folder's entries.
        std::ofstream(Out + "junk.mkv") << "no media in here\n";
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Out stays empty when SetUp stopped before it was set, and remove_all must not be given
        // an empty path.
        if (!Out.empty())
            std::filesystem::remove_all(Out, ignored);
    }
    test::TToolRun Run(const std::vector<std::string>& args) { return test::RunProgram(Program, args); }
    // Every DVD job runs through mplayer, so DVD tests skip when it is not beside the program.
    bool HaveMPlayer() const { return FileExists(ProgramDirectory() + "mplayer"); }

    std::string Program, Out;
    const test::TExtractFixtures* F = nullptr;
};

TEST_F(ExtractProgram, ListsTheDvdsEntriesNumbered)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // The unpacked folder and the image hold the same disc, so both must give the same list.
    for (const std::string& location : {F->DVDFolder, F->DVDImage})
    {
        const test::TToolRun run = Run({"--list-tracks", "--dvd", location});
        EXPECT_EQ(run.ExitCode, 0);
        // Entries are numbered from 1 across all titles, one per audio stream, and a title without
        // audio still takes one entry (5 and 6).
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
    // rfind(prefix, 0) == 0 is a starts-with test. Entry numbers are list positions, not stream
    // indexes: here entry 1 is stream 0:1, while in ManyStreams entry 11 is stream 0:10.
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
    // Entry 3 is the dts stream in the listing above, so the added extension must be .dts, and 6
    // channels matches its 5.1.
    const test::TStreamFacts facts = test::ProbeFirstAudio(Out + "track.dts");
    EXPECT_EQ(facts.Codec, "dts");
    EXPECT_EQ(facts.Channels, 6);
}

TEST_F(ExtractProgram, ExtractsStreamTenOfAFile)
{
    const test::TToolRun run = Run({"--extract", "11", "-o", Out + "ten.mp2", F->ManyStreams});
    EXPECT_EQ(run.ExitCode, 0);
    // The reference is ffmpeg's own stream copy of 0:10, so entry 11 must come out byte-identical
    // to it.
    const test::TToolRun reference =
        test::RunProgram(ProgramDirectory() + "ffmpeg", {"-v", "error", "-i", F->ManyStreams, "-map", "0:10",
                                                         "-c:a", "copy", Out + "ref.mp2"});
    ASSERT_EQ(reference.ExitCode, 0);
    EXPECT_EQ(test::ReadBytes(Out + "ten.mp2"), test::ReadBytes(Out + "ref.mp2"));
}

// One command line for the program, with the exit code it must give and an output that must not
// appear.
struct TStatusCase
{
    const char* Name;
    std::vector<std::string> Args; // "{film}", "{image}", "{out}" expanded
    // In the cases below, 2 is used for an entry that is not in the list or not a number, and 1
    // for every other failure.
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
    // Only a placeholder at the very start of an argument is replaced; for example "{out}x.ac3"
    // becomes Out + "x.ac3", while "-o" or "3" pass unchanged.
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
    // Read before the run so that cases whose output names the source itself can be checked for
    // leaving it intact.
    const std::string filmBefore = test::ReadBytes(F->Film);
    const std::string imageBefore = test::ReadBytes(F->DVDImage);
    const test::TToolRun run = Run(args);
    EXPECT_EQ(run.ExitCode, c.Status);
    // A non-empty Leftover means the failed run must not have left that file.
    if (*c.Leftover)
    {
        EXPECT_FALSE(FileExists(expand(c.Leftover))) << expand(c.Leftover);
    }
    // Whatever happened, the sources are untouched.
    EXPECT_EQ(test::ReadBytes(F->Film), filmBefore);
    EXPECT_EQ(test::ReadBytes(F->DVDImage), imageBefore);
}

// The name function turns each case's Name into the test's suffix, so names must stay unique and
// usable as identifiers.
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

// ---- Faults from outside ----

// A name taken by something that is not a regular file: refused before anything is written, and
// the tool is never started (a FIFO used to hang the program until Break).
struct TTakenCase
{
    const char* Name;
    const char* Make; // what takes the name: folder, fifo, fifo-link, null-link, loop-link, socket
    const char* Kind; // how the refusal names it
    bool Dvd;
};

// Adds a loop device that one case attaches; TearDown detaches it before the base class removes
// the folder holding its backing file.
class TakenOutput : public ExtractProgram, public ::testing::WithParamInterface<TTakenCase>
{
protected:
    void TearDown() override
    {
        if (!LoopDevice.empty())
            test::RunProgram(FindOnSearchPath("losetup"), {"-d", LoopDevice});
        ExtractProgram::TearDown();
    }
    // Looks in /usr/sbin/ and /sbin/ first, then falls back to test::FindOnSearchPath; an empty
    // result makes the loop-link case skip.
    static std::string FindOnSearchPath(const std::string& name)
    {
        for (const char* dir : {"/usr/sbin/", "/sbin/"})
            if (FileExists(dir + name))
                return dir + name;
        return test::FindOnSearchPath(name);
    }
    std::string LoopDevice;
};

TEST_P(TakenOutput, IsRefusedBeforeAnythingIsWritten)
{
    const TTakenCase& c = GetParam();
    if (c.Dvd && !HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    const std::string name = c.Make;
    const std::string output = Out + "x.ac3";
    std::string watched; // a file that must keep its bytes
    // Puts something other than a regular file at output; the final else covers null-link, a
    // symlink to /dev/null.
    if (name == "folder")
        std::filesystem::create_directory(output);
    else if (name == "fifo" || name == "fifo-link")
    {
        // The FIFO is made under Out + "fifo", then either renamed onto the output name or left
        // there with output as a symlink to it.
        ASSERT_EQ(::mkfifo((Out + "fifo").c_str(), 0600), 0);
        if (name == "fifo")
            std::filesystem::rename(Out + "fifo", output);
        else
            std::filesystem::create_symlink(Out + "fifo", output);
    }
    else if (name == "loop-link")
    {
        watched = Out + "disk.img";
        std::ofstream(watched, std::ios::binary) << std::string(1 << 20, '\x5a');
        const std::string losetup = FindOnSearchPath("losetup");
        const test::TToolRun attach =
            losetup.empty() ? test::TToolRun{} : test::RunProgram(losetup, {"-f", "--show", watched});
        if (attach.ExitCode != 0 || attach.Lines.empty())
            GTEST_SKIP() << "no loop device can be attached here";
        // Set only after a successful attach, so TearDown detaches only a device this test
        // attached.
        LoopDevice = attach.Lines[0];
        std::filesystem::create_symlink(LoopDevice, output);
    }
    else if (name == "socket")
    {
        // Binding a Unix socket to output leaves a socket file at that name, which stays after the
        // descriptor is closed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", output.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    else
        std::filesystem::create_symlink("/dev/null", output);
    // The loop device's backing bytes are kept so any write through the link shows up as a change.
    const std::string before = watched.empty() ? std::string() : test::ReadBytes(watched);

    // Whatever reaches a FIFO is counted (and drained, so a writer never blocks for long).
    std::atomic<bool> done{false};
    std::atomic<long> arrived{0};
    std::thread reader;
    // For the FIFO cases, a reader is kept open so that a writer would neither block in open nor
    // fill the pipe. O_NONBLOCK lets this open return at once. Reads return nothing until a writer
    // appears, so each empty read sleeps 5 ms.
    if (name.rfind("fifo", 0) == 0)
        reader = std::thread(
            [&]
            {
                // For "fifo" the FIFO itself was renamed to x.ac3; for "fifo-link" the reader
                // opens the FIFO's own name.
                const int fd =
                    ::open((Out + (name == "fifo" ? "x.ac3" : "fifo")).c_str(), O_RDONLY | O_NONBLOCK);
                char buffer[65536];
                while (!done.load())
                {
                    const ssize_t got = ::read(fd, buffer, sizeof buffer);
                    if (got > 0)
                        arrived += got;
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ::close(fd);
            });
    // A bounded run, so a program that blocks on the output shows up as TimedOut instead of
    // hanging the suite.
    const test::TTimedRun run = test::RunProgramFor(
        Program,
        c.Dvd ? std::vector<std::string>{"--extract", "1", "-o", output, "--dvd", F->DVDImage}
              : std::vector<std::string>{"--extract", "1", "-o", output, F->Film},
        20000);
    // The reader stops and is joined before arrived is read, so every byte it drained is counted.
    done = true;
    if (reader.joinable())
        reader.join();

    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 1);
    bool refused = false, started = false;
    for (const std::string& line : run.Lines)
    {
        // A refusal must name the kind of object and say "not a regular file" on the same line. A
        // "Read audio stream: " line means the tool was started after all.
        refused = refused || (line.find(c.Kind) != std::string::npos &&
                              line.find("not a regular file") != std::string::npos);
        started = started || line.rfind("Read audio stream: ", 0) == 0;
    }
    EXPECT_TRUE(refused) << ::testing::PrintToString(run.Lines);
    EXPECT_FALSE(started) << "the tool was started";
    EXPECT_EQ(arrived.load(), 0);
    if (!watched.empty())
    {
        EXPECT_EQ(test::ReadBytes(watched), before) << "the device was written";
    }
    // Nothing of the run is left beside it.
    for (const std::string& entry : test::FolderEntries(Out))
        EXPECT_EQ(entry.find(".part-"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenOutput,
    ::testing::Values(TTakenCase{"Folder", "folder", "is a folder", false},
                      TTakenCase{"Fifo", "fifo", "is a FIFO", false},
                      TTakenCase{"FifoThroughLink", "fifo-link", "is a link to a FIFO", false},
                      TTakenCase{"DeviceThroughLink", "null-link", "is a link to a device", false},
                      TTakenCase{"LoopDeviceThroughLink", "loop-link", "is a link to a device", false},
                      TTakenCase{"Socket", "socket", "is a socket", false},
                      TTakenCase{"DvdRipIntoADevice", "loop-link", "is a link to a device", true},
                      TTakenCase{"DvdRipIntoAFifo", "fifo", "is a FIFO", true}),
    [](const ::testing::TestParamInfo<TTakenCase>& p) { return std::string(p.param.Name); });

// A rip that comes out short, from a disk that fills up or a damaged disc, is a failure with both
// lengths, and nothing is left under the name or beside it.
TEST_F(ExtractProgram, AShortRipIsAFailureWithBothLengths)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    const std::string image = Out + "damaged.iso";
    // MakeDamagedImage returns "" on success and an error text otherwise.
    ASSERT_EQ(test::MakeDamagedImage(*F, image), "");
    test::TTimedRun run =
        test::RunProgramFor(Program, {"--extract", "1", "-o", Out + "d.ac3", "--dvd", image}, 20000);
    EXPECT_EQ(run.ExitCode, 1);
    ASSERT_FALSE(run.Lines.empty());
    auto told = [](const test::TToolRun& r, const std::string& text)
    {
        for (const std::string& line : r.Lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(told(run, "The track is cut short: mplayer wrote ")) << ::testing::PrintToString(run.Lines);
    // 3.0 s is the length of title 1 in the disc listing, which the rip is measured against.
    EXPECT_TRUE(told(run, " s of the 3.0 s the DVD announces; nothing was saved."));
    // Only the damaged image and junk.mkv remain: neither d.ac3 nor any temporary file was kept.
    EXPECT_EQ(test::FolderEntries(Out), (std::vector<std::string>{"damaged.iso", "junk.mkv"}));

    // A file system too small for the rip, made inside Out; when it cannot be made, Error says why
    // and the rest is skipped.
    test::TSmallDisk disk(Out, 64);
    if (!disk.Error.empty())
        GTEST_SKIP() << disk.Error;
    // Entry 2 is title 1's stereo lpcm stream; running out of room must be reported as a short rip
    // against the announced length.
    run = test::RunProgramFor(Program, {"--extract", "2", "-o", disk.Dir + "l", "--dvd", F->DVDImage}, 20000);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(told(run, "of the 3.0 s the DVD announces; nothing was saved."))
        << ::testing::PrintToString(run.Lines);
    EXPECT_EQ(test::FolderEntries(disk.Dir), std::vector<std::string>{});
    // The file-source path through the same full disk must instead pass on the system's "No space
    // left on device" text.
    run = test::RunProgramFor(Program, {"--extract", "1", "-o", disk.Dir + "t.wav", F->PcmTrueHD}, 20000);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(told(run, "No space left on device")) << ::testing::PrintToString(run.Lines);
    EXPECT_EQ(test::FolderEntries(disk.Dir), std::vector<std::string>{});
}

} // namespace
} // namespace sonvexa
