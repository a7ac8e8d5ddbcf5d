/*
 * Checks the helpers behind an extraction without starting a tool: TargetRefusal decides whether a
 * target name may be written given the file being read and the DVD source, ResultWritten decides
 * whether an output holds sound, EntryLengthSeconds and AnnouncedStreamSeconds read an announced
 * length from a DVD entry or ffmpeg's report, and TTailLog keeps the tool's last lines, first
 * write error and mplayer's dumped byte count while passing every post on. ExtractionTarget gives
 * each test a fresh temporary folder, and TakenName runs one refusal check per kind of thing
 * occupying out.ac3.
 */
#include "sources/Extraction.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

class ExtractionTarget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = TempDirectory() + "sonvexa-target-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    // Makes parent folders first so nested names such as dvd/VIDEO_TS/VTS_01_1.VOB work; the
    // default single byte keeps the file non-empty.
    std::string Make(const std::string& name, const std::string& bytes = "x")
    {
        std::filesystem::create_directories(std::filesystem::path(Dir + name).parent_path());
        std::ofstream(Dir + name, std::ios::binary) << bytes;
        return Dir + name;
    }
    std::string Dir;
};

TEST_F(ExtractionTarget, NeverTheFileBeingRead)
{
    const std::string film = Make("film.mkv");
    const std::string image = Make("disc.iso");
    const std::string vob = Make("dvd/VIDEO_TS/VTS_01_1.VOB");
    std::filesystem::create_symlink(film, Dir + "link.ac3");
    // Arguments are the target, the file being read and the DVD source; a non-empty result is the
    // refusal, here for the same file under its own name, a link to it, and a path with ./ in it.
    EXPECT_NE(TargetRefusal(film, film, ""), "");
    EXPECT_NE(TargetRefusal(Dir + "link.ac3", film, ""), ""); // another name of the same file
    EXPECT_NE(TargetRefusal(Dir + "./film.mkv", film, ""), "");
    EXPECT_NE(TargetRefusal(image, "", image), "");
    EXPECT_NE(TargetRefusal(image, film, image), "");
    // A file inside the DVD folder's tree is refused, while a new name in that folder is allowed.
    EXPECT_NE(TargetRefusal(vob, "", Dir + "dvd"), "");
    EXPECT_EQ(TargetRefusal(Dir + "dvd/new.ac3", "", Dir + "dvd"), ""); // a new file beside it is fine
    EXPECT_EQ(TargetRefusal(Dir + "out.ac3", film, image), "");
    // An existing unrelated file may be replaced when the DVD source is a device path.
    EXPECT_EQ(TargetRefusal(Make("old.ac3"), film, "/dev/sr0"), "");
    EXPECT_NE(TargetRefusal(film, film, "").find("Nothing was deleted"), std::string::npos);
}

TEST_F(ExtractionTarget, AResultNeedsSound)
{
    // A 44-byte WAV header with an empty data chunk: RIFF, its size 0x24 = 36 = 44 - 8, WAVE, an
    // 8-byte fmt chunk header with 16 bytes of format, then data with length 0.
    const std::string header = std::string("RIFF") + std::string("\x24\0\0\0", 4) + "WAVEfmt " +
                               std::string("\x10\0\0\0", 4) + std::string(16, '\1') + "data" +
                               std::string("\0\0\0\0", 4);
    EXPECT_FALSE(ResultWritten(Dir + "missing.ac3"));
    EXPECT_FALSE(ResultWritten(Make("empty.ac3", "")));
    EXPECT_TRUE(ResultWritten(Make("some.ac3", "\x0b\x77")));
    // A WAV holding only its header counts as no result while four bytes after it do; the .WAV
    // name shows the extension is matched regardless of case.
    EXPECT_FALSE(ResultWritten(Make("header.wav", header)));
    EXPECT_TRUE(ResultWritten(Make("sound.WAV", header + "\1\2\3\4")));
    EXPECT_TRUE(ResultWritten(Make("odd.wav", "not riff but bytes")));
    std::filesystem::create_directory(Dir + "folder.wav");
    // A folder under the name exists but is no result.
    EXPECT_FALSE(ResultWritten(Dir + "folder.wav"));
}

struct TTakenNameCase
{
    const char* Name;
    std::function<void(const std::string& dir)> Make; // makes dir + "out.ac3"
    const char* Kind;                                 // in the refusal, "" when the name may be written
};

class TakenName : public ExtractionTarget, public ::testing::WithParamInterface<TTakenNameCase>
{
};

TEST_P(TakenName, OnlyARegularFileOrNothingMayBeReplaced)
{
    const TTakenNameCase& c = GetParam();
    c.Make(Dir);
    // No source file or DVD is given, so only what sits at out.ac3 decides.
    const std::string refusal = TargetRefusal(Dir + "out.ac3", "", "");
    if (*c.Kind == '\0')
    {
        EXPECT_EQ(refusal, "");
        return;
    }
    EXPECT_NE(refusal.find(c.Kind), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("not a regular file"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("Nothing was written."), std::string::npos) << refusal;
}

// Makes out.ac3 in dir a symbolic link to `to`; create_symlink does not require `to` to exist.
void Link(const std::string& to, const std::string& dir)
{
    std::filesystem::create_symlink(to, dir + "out.ac3");
}

// Links are followed to what they name: a link to a regular file or to nothing may be replaced,
// and a chain is followed to its end, so a link to a link to /dev/zero counts as a link to a
// device.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakenName,
    ::testing::Values(
        TTakenNameCase{"Nothing", [](const std::string&) {}, ""},
        TTakenNameCase{"RegularFile", [](const std::string& d) { std::ofstream(d + "out.ac3") << "old"; },
                       ""},
        TTakenNameCase{"LinkToAFile",
                       [](const std::string& d)
                       {
                           std::ofstream(d + "file") << "old";
                           Link(d + "file", d);
                       },
                       ""},
        TTakenNameCase{"LinkToNothing", [](const std::string& d) { Link(d + "none", d); }, ""},
        TTakenNameCase{"Folder",
                       [](const std::string& d) { std::filesystem::create_directory(d + "out.ac3"); },
                       "is a folder"},
        TTakenNameCase{"Fifo", [](const std::string& d) { ::mkfifo((d + "out.ac3").c_str(), 0600); },
                       "is a FIFO"},
        TTakenNameCase{"Socket",
                       [](const std::string& d)
                       {
                           // Binding a Unix-domain socket to the path creates a socket file that
                           // stays after the descriptor is closed.
                           const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                           sockaddr_un address{};
                           address.sun_family = AF_UNIX;
                           std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                                         (d + "out.ac3").c_str());
                           ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                           ::close(fd);
                       },
                       "is a socket"},
        TTakenNameCase{"Device", [](const std::string& d) { Link("/dev/null", d); }, "is a link to a device"},
        TTakenNameCase{"LinkToAFolder", [](const std::string& d) { Link(d, d); }, "is a link to a folder"},
        TTakenNameCase{"LinkToAFifo",
                       [](const std::string& d)
                       {
                           ::mkfifo((d + "fifo").c_str(), 0600);
                           Link(d + "fifo", d);
                       },
                       "is a link to a FIFO"},
        TTakenNameCase{"LinkToALinkToADevice",
                       [](const std::string& d)
                       {
                           std::filesystem::create_symlink("/dev/zero", d + "zero");
                           Link(d + "zero", d);
                       },
                       "is a link to a device"}),
    [](const ::testing::TestParamInfo<TTakenNameCase>& p) { return std::string(p.param.Name); });

TEST(AnnouncedLength, DvdEntriesCarryTheTitlesLength)
{
    // The length is the number between Length and sec., read as written: 95.2 and 3.00.
    EXPECT_DOUBLE_EQ(
        EntryLengthSeconds("Title 12, Length 95.2 sec. , audio stream: 1 format: dts (5.1) aid: 137."), 95.2);
    EXPECT_DOUBLE_EQ(EntryLengthSeconds("Title 1, Length 3.00 sec. , audio stream: 0 aid: 128."), 3.0);
    EXPECT_EQ(EntryLengthSeconds("Title 1, Length   sec. , audio stream: 0 aid: 128."), -1);
    EXPECT_EQ(EntryLengthSeconds("Title 3, no audio"), -1);
}

TEST(AnnouncedLength, FromFFmpegsOwnLinesOfTheReport)
{
    // A report with traps: an indented Duration under the input's Metadata is a tag rather than
    // the length, and the Input #1 Duration belongs to another file.
    const std::vector<std::string> report = {
        "Input #0, matroska,webm, from 'film.mkv':",
        "  Metadata:",
        "    ENCODER         : Lavf59.27.100",
        "    Duration: 09:00:00.00, start: 0.000000 : a tag that looks like the length",
        "  Duration: 01:02:03.50, start: 0.000000, bitrate: 1967 kb/s",
        "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p, 160x120, 10 fps",
        "    Metadata:",
        "      DURATION        : 01:02:03.400000000",
        "  Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s (default)",
        "    Metadata:",
        "      DURATION-eng    : 00:00:01.000000000",
        "      DURATION        : 01:01:00.016000000",
        "  Stream #0:2: Audio: dts (DTS), 48000 Hz, 5.1(side), fltp, 1411 kb/s",
        "  Stream #0:10: Audio: mp2, 48000 Hz, mono, s16p, 384 kb/s",
        "    Metadata:",
        "      DURATION        : 00:00:10.000000000",
        "Input #1, wav, from 'other.wav':",
        "  Duration: 00:00:01.00, bitrate: 1536 kb/s",
    };
    // Stream 0:1's own DURATION tag, 01:01:00.016 = 3600 + 60 + 0.016 = 3660.016 s, wins over the
    // file's length, and its DURATION-eng tag of 1 s is not used.
    EXPECT_DOUBLE_EQ(AnnouncedStreamSeconds(report, "0:1"), 3660.016); // the stream's own length
    // 0:2 has no tag and falls back to the input's Duration line, 01:02:03.50 = 3600 + 120 + 3.5 =
    // 3723.5 s.
    EXPECT_DOUBLE_EQ(AnnouncedStreamSeconds(report, "0:2"), 3723.5);   // the file's
    // 0:1 being a prefix of 0:10 does not make 0:10 take 0:1's tag.
    EXPECT_DOUBLE_EQ(AnnouncedStreamSeconds(report, "0:10"), 10.0);    // not 0:1's
    EXPECT_EQ(AnnouncedStreamSeconds({"  Duration: N/A, start: 0.000000, bitrate: N/A"}, "0:0"), -1);
    EXPECT_EQ(AnnouncedStreamSeconds({}, "0:0"), -1);
}

TEST(TailLog, KeepsWhatTheToolSaysAboutWritingItsOutput)
{
    // A two-line tail; before any line there is no write error and the dumped count is -1.
    TTailLog log(nullptr, 2);
    EXPECT_EQ(log.WriteError(), "");
    EXPECT_EQ(log.DumpedBytes(), -1);
    log.Post(WM_ADDLINE, "dump: 146396 bytes written to '/tmp/a.ac3'.");
    log.Post(WM_ADDLINE, "Error closing file /tmp/x.wav: No space left on device");
    log.Post(WM_ADDLINE, "[aost#0:0/pcm_s16le] Error writing trailer: Disk quota exceeded");
    log.Post(WM_ADDLINE, "Exiting... (End of file)");
    log.Post(WM_ADDLINE, "more");
    EXPECT_EQ(log.DumpedBytes(), 146396);
    // Both write errors have scrolled out of the two-line tail, yet the first one is still kept.
    EXPECT_EQ(log.WriteError(), "Error closing file /tmp/x.wav: No space left on device"); // the first
    TTailLog plain(nullptr);
    plain.Post(WM_CAPTION, "No space left on device");             // not a line of the tool
    plain.Post(WM_ADDLINE, "    title           : Error writing"); // a tag of the source
    // A dump line whose count is not a number leaves the count at -1.
    plain.Post(WM_ADDLINE, "dump: many bytes written to 'x'.");
    EXPECT_EQ(plain.WriteError(), "");
    EXPECT_EQ(plain.DumpedBytes(), -1);
}

class TRecordingTarget : public TLogTarget
{
public:
    // Records every post and reports Break, so a test can see what the tail log forwards and press
    // break from the window's side.
    bool Post(int number, const std::string& text) override
    {
        Posts.emplace_back(number, text);
        return true;
    }
    bool BreakPressed() const override { return Break; }
    bool Exists() const override { return true; }
    std::vector<std::pair<int, std::string>> Posts;
    bool Break = false;
};

TEST(TailLog, PassesEverythingOnAndKeepsTheLastLines)
{
    const auto window = std::make_shared<TRecordingTarget>();
    TTailLog tail(window, 3);
    std::vector<std::string> seen;
    tail.OnLine = [&](const std::string& line) { seen.push_back(line); };
    tail.Post(WM_CAPTION, "Read audio stream");
    for (const char* line : {"a", "b", "c", "d"})
        tail.Post(WM_ADDLINE, line);
    // With a tail of three, the fourth line pushes out the first; OnLine sees every added line but
    // not the caption, while the window receives all five posts.
    EXPECT_EQ(tail.Tail(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(window->Posts.size(), 5u);
    EXPECT_FALSE(tail.BreakPressed());
    window->Break = true;
    EXPECT_TRUE(tail.BreakPressed());
    // Without a window, Post still succeeds and PressBreak sets the log's own flag.
    TTailLog alone(nullptr);
    EXPECT_TRUE(alone.Post(WM_ADDLINE, "x"));
    EXPECT_FALSE(alone.BreakPressed());
    alone.PressBreak();
    EXPECT_TRUE(alone.BreakPressed());
}

} // namespace
} // namespace sonvexa
