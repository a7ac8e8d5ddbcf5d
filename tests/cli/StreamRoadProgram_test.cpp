// sonvexa-convert on its two roads as a user runs it: both give the same kind of result for every
// output type, the streamed one by default; an interrupt (Ctrl-C on the terminal reaches the whole
// process group, ffmpeg included) stops the conversion and leaves no result, no half-written file
// and no temporary file.
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "support/JobFixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sonvexa
{
namespace
{

using testing::FilesIn;
using testing::JobTempDir;
using testing::MakeToneSource;
using testing::ReadWav16;
using testing::RunTool;
using testing::TRunResult;
using testing::TScratchDir;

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
    EXPECT_EQ(Sorted(FilesIn(Dir.Path())), Sorted(expected)) << Joined(r);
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
    EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"long.ac3"});
    // No ffmpeg of the group lives on.
    EXPECT_NE(RunTool("/usr/bin/pgrep", {"-g", std::to_string(pid)}).ExitCode, 0);
}

} // namespace
} // namespace sonvexa
