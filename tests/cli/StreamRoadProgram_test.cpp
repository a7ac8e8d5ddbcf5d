// sonvexa-convert on its two roads as a user runs it: both give the same kind of result for every
// output type, the streamed one by default; an interrupt (Ctrl-C on the terminal reaches the whole
// process group, ffmpeg included) stops the conversion and leaves no result, no half-written file
// and no temporary file.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/JobFixtures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sonvexa
{
namespace
{

using test::FilesIn;
using test::JobTempDir;
using test::MakeToneSource;
using test::ReadWav16;
using test::RunTool;
using test::TRunResult;
using test::TScratchDir;

std::string Converter()
{
    return ProgramDirectory() + "sonvexa-convert";
}

std::string Joined(const TRunResult& r)
{
    std::string all;
    for (const std::string& line : r.Lines)
        all += line + "\n";
    return all;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class StreamRoadProgram : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_TRUE(FilesIn(JobTempDir()).empty()) << "temporary files left behind"; }
    TScratchDir Dir;
};

struct TRoadCase
{
    std::string Name;
    std::vector<std::string> Options;
    std::string Output;
    std::vector<std::string> Left; // the folder afterwards, besides the source
};

class StreamRoadProgramRoads : public StreamRoadProgram, public ::testing::WithParamInterface<TRoadCase>
{
};

TEST_P(StreamRoadProgramRoads, ConvertsAndLeavesOnlyTheResult)
{
    const TRoadCase& c = GetParam();
    MakeToneSource(Dir.File("s.ac3"), 6, "5.1", 48000, 1.0, {"-c:a", "ac3"});
    std::vector<std::string> args = c.Options;
    args.insert(args.end(), {"-o", Dir.File(c.Output), Dir.File("s.ac3")});
    const TRunResult r = RunTool(Converter(), args);
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    std::vector<std::string> expected = c.Left;
    expected.push_back("s.ac3");
    EXPECT_EQ(Sorted(FilesIn(Dir.Folder())), Sorted(expected)) << Joined(r);
    if (c.Output.size() > 4 && c.Output.substr(c.Output.size() - 4) == ".wav")
    {
        const auto wav = ReadWav16(Dir.File(c.Output));
        EXPECT_TRUE(wav.Valid);
        // Whole render blocks, at least the source's frames and the ring-out (AC-3 adds its padding).
        EXPECT_EQ(wav.Frames() % 4096, 0u);
        EXPECT_GE(wav.Frames(), 4096u * (48000 / 4096 + 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, StreamRoadProgramRoads,
    ::testing::Values(TRoadCase{"streamed_wav", {}, "o.wav", {"o.wav"}},
                      TRoadCase{"streamed_flac_through_pipe", {}, "o.flac", {"o.flac"}},
                      TRoadCase{"streamed_flac_kept_wav", {"--keep-wav"}, "o.flac", {"o.flac", "o.wav"}},
                      TRoadCase{"streamed_speaker_mp3", {"--speaker"}, "o.mp3", {"o.mp3"}},
                      TRoadCase{"streamed_sofa_opus",
                                {"--sofa", "/usr/share/libmysofa/default.sofa"},
                                "o.opus",
                                {"o.opus"}},
                      TRoadCase{"staged_wav", {"--described-road"}, "o.wav", {"o.wav"}},
                      TRoadCase{"staged_flac", {"--described-road"}, "o.flac", {"o.flac"}}),
    [](const auto& param) { return param.param.Name; });

// While ffmpeg decodes, the terminal shows how far the decoding has come, measured against the
// probe's duration: rising percentages on the job's line before the second pass begins. The
// progress line is drawn only on a terminal, so the program runs on a pseudo-terminal here.
TEST_F(StreamRoadProgram, ShowsProgressOnTheTerminalWhileDecoding)
{
    // Four minutes of 5.1 from one tone: decoding lasts long enough for several redraws.
    const TRunResult made = RunTool(FindFFmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=48000:duration=240", "-af",
                                                   "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a",
                                                   "ac3", Dir.File("s.ac3")});
    ASSERT_EQ(made.ExitCode, 0) << Joined(made);
    const std::string converter = Converter();
    const std::string output = Dir.File("o.wav");
    const std::string input = Dir.File("s.ac3");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::execl(converter.c_str(), converter.c_str(), "-o", output.c_str(), input.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            screen.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program has ended
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;

    // The first pass's caption; the second pass has its own.
    std::vector<int> firstPass;
    for (std::size_t at = screen.find("Headphone audiofile"); at != std::string::npos;
         at = screen.find("Headphone audiofile", at + 1))
    {
        int percent = -1;
        const std::size_t lineEnd = screen.find('\n', at);
        const std::string line = screen.substr(at, lineEnd - at);
        const std::size_t sign = line.rfind('%');
        if (sign != std::string::npos &&
            std::sscanf(line.c_str() + line.rfind(' ', sign) + 1, "%d", &percent) == 1)
            firstPass.push_back(percent);
    }
    ASSERT_GE(firstPass.size(), 3u) << screen;
    EXPECT_TRUE(std::is_sorted(firstPass.begin(), firstPass.end())) << screen;
    EXPECT_GE(firstPass.back(), 50) << screen;
}

TEST_F(StreamRoadProgram, AnInterruptStopsFFmpegAndTheJobAndLeavesNothing)
{
    // Four minutes of 5.1, made quickly from one tone.
    const TRunResult made = RunTool(FindFFmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:sample_rate=48000:duration=240", "-af",
                                                   "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a",
                                                   "ac3", Dir.File("long.ac3")});
    ASSERT_EQ(made.ExitCode, 0) << Joined(made);
    const std::string output = Dir.File("long.flac");
    const std::string converter = Converter();
    std::vector<char*> argv = {const_cast<char*>(converter.c_str()), const_cast<char*>("-o"),
                               const_cast<char*>(output.c_str())};
    const std::string input = Dir.File("long.ac3");
    argv.push_back(const_cast<char*>(input.c_str()));
    argv.push_back(nullptr);
    // Its own process group, as a terminal's foreground job: the interrupt reaches ffmpeg too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, converter.c_str(), &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // Interrupted once the job has started reading the decoder (its ffmpeg child exists).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool childSeen = false;
    while (!childSeen && std::chrono::steady_clock::now() < deadline)
    {
        const TRunResult ps = RunTool("/usr/bin/pgrep", {"-P", std::to_string(pid)});
        childSeen = ps.ExitCode == 0;
        if (!childSeen)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(childSeen);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(-pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(FilesIn(Dir.Folder()), std::vector<std::string>{"long.ac3"});
    // No ffmpeg of the group lives on.
    EXPECT_NE(RunTool("/usr/bin/pgrep", {"-g", std::to_string(pid)}).ExitCode, 0);
}

} // namespace
} // namespace sonvexa
