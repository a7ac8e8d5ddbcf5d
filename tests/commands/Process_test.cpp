/*
 * Tests TProcess by starting the child helper with scripts of actions. The checks are that
 * arguments reach the child unchanged without a shell, that standard error joins the output in
 * order, and that only descriptors 0 to 2 are inherited, even when several threads start children
 * at once. Further checks cover reads that time out while the child is silent, Terminate falling
 * back to a kill after TerminateGraceMs, the destructor ending and reaping a child, and start
 * failures throwing with the quoted path. Most tests finish by requiring that no child or zombie
 * is left and that the descriptor count is back where it was.
 */
#include "platform/Process.h"

#include "commands/ChildSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using testing::ChildHelperPath;
using testing::NoChildLeft;
using testing::OpenDescriptorCount;

// Reads until the output is closed; the child may still be running afterwards.
std::string ReadToEnd(TProcess& process)
{
    // The value Read returns is used as the number of bytes to append, and the loop ends only once
    // the output is closed.
    std::string text;
    char chunk[4096];
    while (!process.OutputClosed())
        text.append(chunk, process.Read(chunk, sizeof chunk, 1000));
    return text;
}

// Reads until `marker` has arrived (the child has got that far).
void ReadUntil(TProcess& process, const std::string& marker)
{
    // Stops at the marker or at closed output, and the assert fails if the marker never arrived.
    std::string text;
    char chunk[256];
    while (text.find(marker) == std::string::npos && !process.OutputClosed())
        text.append(chunk, process.Read(chunk, sizeof chunk, 1000));
    ASSERT_NE(text.find(marker), std::string::npos) << text;
}

void StartHelper(TProcess& process, std::vector<std::string> parameters)
{
    process.Executable = ChildHelperPath();
    process.Parameters = std::move(parameters);
    // Starts the child at once; tests that expect a start failure set Executable and call Execute
    // themselves.
    process.Execute();
}

struct TArgumentCase
{
    const char* Name;
    std::vector<std::string> Arguments;
};

void PrintTo(const TArgumentCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ProcessArguments : public ::testing::TestWithParam<TArgumentCase>
{
};

// No shell, no quoting, no splitting: what the caller puts in an entry is what the child gets.
TEST_P(ProcessArguments, ReachTheChildUnchanged)
{
    TProcess process;
    // "args" makes the helper print each following argument as [arg] on its own line; for example,
    // {"", "x", ""} must come back as "[]\n[x]\n[]\n".
    std::vector<std::string> parameters = {"args"};
    parameters.insert(parameters.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
    StartHelper(process, parameters);
    std::string expected;
    for (const std::string& argument : GetParam().Arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(ReadToEnd(process), expected);
    EXPECT_EQ(process.WaitOnExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessArguments,
    ::testing::Values(TArgumentCase{"Blanks", {"my file.wav", "  lead and trail  "}},
                      TArgumentCase{"Quotes", {"it's", "\"quoted\"", "`back`"}},
                      TArgumentCase{"Empty", {"", "x", ""}},
                      TArgumentCase{"ShellMeta", {"$HOME", "*", "a;b", "x|y", "$(id)", "<in", ">out"}},
                      TArgumentCase{"LeadingDash", {"-i", "--", "-analyzeduration"}},
                      TArgumentCase{"NonAscii",
                                    {"Gr\xc3\xbc\xc3\x9f"
                                     "e",
                                     "\xe6\x97\xa5\xe6\x9c\xac"}},
                      TArgumentCase{"Backslash", {"a\\b", "\\n"}}),
    [](const auto& p) { return std::string(p.param.Name); });

class ProcessStartFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created
        // directory.
        char pattern[] = "/tmp/sonvexa-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        // The plain file goes first, since rmdir removes only an empty directory.
        unlink((Dir + "/plain.txt").c_str());
        rmdir(Dir.c_str());
    }
    std::string Dir;
};

TEST_F(ProcessStartFailure, ThrowsWithTheQuotedPathAndLeavesNothingBehind)
{
    const int plain = open((Dir + "/plain.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(plain, 0);
    close(plain);
    // Counted after the plain file is closed, so only descriptors left by a failed Execute would
    // change the count.
    const int descriptorsBefore = OpenDescriptorCount();
    // A missing file, a directory, a plain file without execute permission and a relative path
    // must each give the same message, with the path in double quotes.
    for (const std::string& path :
         {Dir + "/missing", Dir, Dir + "/plain.txt", std::string("relative/ffmpeg")})
    {
        SCOPED_TRACE(path);
        TProcess process;
        process.Executable = path;
        try
        {
            process.Execute();
            ADD_FAILURE() << "started";
        }
        catch (const EProcessError& error)
        {
            EXPECT_STREQ(error.what(), ("Executable not found: \"" + path + "\"").c_str());
        }
        EXPECT_FALSE(process.Running());
        EXPECT_TRUE(NoChildLeft());
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(Process, MergesStandardErrorIntoTheOutputInOrder)
{
    TProcess process;
    // "two" goes to standard error between two writes to standard output, and it must appear in
    // between in the single stream.
    StartHelper(process, {"print", "one\\n", "err", "two\\n", "print", "three\\n", "exit", "3"});
    EXPECT_EQ(ReadToEnd(process), "one\ntwo\nthree\n");
    EXPECT_EQ(process.WaitOnExit(), 3);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, ChildInheritsOnlyTheStandardDescriptors)
{
    // Descriptors this process leaves inheritable must still not reach the child.
    const int inheritable = open("/dev/null", O_RDONLY);
    // Pipe ends are also opened without close-on-exec, yet the child may list only 0, 1 and 2.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    TProcess process;
    StartHelper(process, {"list-fds"});
    EXPECT_EQ(ReadToEnd(process), "fds: 0 1 2\n");
    process.WaitOnExit();
    close(inheritable);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(Process, ChildrenStartedOnSeveralThreadsHoldNoForeignDescriptors)
{
    // Four threads start 25 children each, and each writes only its own slot t*25+k, so no lock is
    // needed.
    std::vector<std::string> reports(4 * 25);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t, &reports]()
            {
                for (int k = 0; k < 25; ++k)
                {
                    TProcess process;
                    process.Executable = ChildHelperPath();
                    process.Parameters = {"list-fds"};
                    process.Execute();
                    reports[static_cast<std::size_t>(t * 25 + k)] = ReadToEnd(process);
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& report : reports)
        EXPECT_EQ(report, "fds: 0 1 2\n");
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, ReadReturnsNothingWhileTheChildIsSilent)
{
    TProcess process;
    StartHelper(process, {"print", "ready\\n", "sleep", "60000"});
    ReadUntil(process, "ready");
    char chunk[64];
    // With nothing written, a 20 ms timeout returns 0 while the child keeps running and its output
    // stays open.
    EXPECT_EQ(process.Read(chunk, sizeof chunk, 20), 0u);
    EXPECT_TRUE(process.Running());
    EXPECT_FALSE(process.OutputClosed());
    // Running is false right after Terminate returns.
    process.Terminate();
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.WaitOnExit(), 128 + SIGTERM);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, OutputClosedWhileTheChildKeepsRunning)
{
    TProcess process;
    // The output closes while the process keeps sleeping, so OutputClosed and Running are both
    // true.
    StartHelper(process, {"print", "bye\\n", "close-output", "sleep", "60000"});
    EXPECT_EQ(ReadToEnd(process), "bye\n");
    EXPECT_TRUE(process.OutputClosed());
    EXPECT_TRUE(process.Running());
    char chunk[8];
    EXPECT_EQ(process.Read(chunk, sizeof chunk, 60000), 0u); // returns at once
    process.Terminate();
    EXPECT_EQ(process.WaitOnExit(), 128 + SIGTERM);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, ChildIgnoringTerminationIsKilled)
{
    TProcess process;
    // The child ignores SIGTERM, so after the 200 ms grace it must be killed, which is reported as
    // 128 + SIGKILL.
    process.TerminateGraceMs = 200;
    StartHelper(process, {"ignore-term", "print", "ready\\n", "sleep", "60000"});
    ReadUntil(process, "ready");
    process.Terminate();
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.WaitOnExit(), 128 + SIGKILL);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, DestructorTerminatesAndReapsARunningChild)
{
    // Taken before the scope, so the pipe and child that the destructor has to clean up are
    // measured too.
    const int descriptorsBefore = OpenDescriptorCount();
    {
        TProcess process;
        StartHelper(process, {"sleep", "60000"});
        EXPECT_TRUE(process.Running());
    }
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(Process, AppliesTheNiceValue)
{
    // getpriority can return -1 as a real value, so errno is cleared before the call.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    TProcess process;
    // The value is capped at 19, the highest nice value; for example, own 0 gives 5 and own 17
    // gives 19.
    process.Priority = std::min(own + 5, 19);
    StartHelper(process, {"priority"});
    EXPECT_EQ(ReadToEnd(process), "nice " + std::to_string(process.Priority) + "\n");
    process.WaitOnExit();
}

TEST(Process, ManyRunsLeakNoDescriptorAndNoZombie)
{
    const int descriptorsBefore = OpenDescriptorCount();
    for (int i = 0; i < 40; ++i)
    {
        TProcess process;
        StartHelper(process, {"flood", "100"});
        if (i % 2 == 0)
            ReadToEnd(process); // the other half is abandoned with unread output
        // Half of the runs end with output still unread, so the destructor must both close and
        // reap them.
        const pid_t pid = process.ProcessId();
        EXPECT_GT(pid, 0);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(NoChildLeft());
}

TEST(Process, CannotBeStartedTwice)
{
    TProcess process;
    StartHelper(process, {"exit", "0"});
    // A second Execute must throw while the first child is still reaped normally.
    EXPECT_THROW(process.Execute(), std::logic_error);
    EXPECT_EQ(process.WaitOnExit(), 0);
}

} // namespace
} // namespace sonvexa

namespace sonvexa
{
namespace
{

// True once the process is gone or only a zombie (its new parent may never reap it).
bool DeadOrZombie(pid_t pid)
{
    // A missing stat file means the process no longer exists.
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The command name in parentheses can itself contain ')', so the last one is taken; the state
    // letter sits two bytes after it, past a space, and a line that ends right at ')' counts as
    // gone.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close == nullptr || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X';
}

// A program that dies (killed, crashed) takes its children with it: no ffmpeg runs on as an orphan.
TEST(Process, AChildDiesWithTheProgramThatStartedIt)
{
    // The pipe carries the helper's pid from the forked program back to the test.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0)
    {
        ::close(pipeFds[0]);
        TProcess child;
        child.Executable = ChildHelperPath();
        child.Parameters = {"print", "started\n", "sleep", "60000"};
        child.Execute();
        ReadUntil(child, "started");
        const pid_t pid = child.ProcessId();
        // Written only after "started" has arrived, so the helper surely runs when the program
        // exits.
        const ssize_t ignored = ::write(pipeFds[1], &pid, sizeof pid);
        (void)ignored;
        ::_exit(0); // no destructor runs: the child is not terminated by us
    }
    ::close(pipeFds[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(::read(pipeFds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(pipeFds[0]);
    int status = 0;
    // The program is reaped first, so only the helper is left to watch.
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    bool gone = false;
    // Polls for up to 500 × 10 ms, that is 5 seconds.
    for (int i = 0; i < 500 && !gone; ++i)
    {
        gone = DeadOrZombie(grandchild);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the child outlived its program";
    // Kills the helper on failure so that it does not sleep on for 60 seconds.
    if (!gone)
        ::kill(grandchild, SIGKILL);
}

} // namespace
} // namespace sonvexa
