// The data-pipe spawn: standard output kept apart from the text lines of standard error, the exit
// status, writing to a child that stops reading (a false write, never SIGPIPE), stopping a child
// that has gone silent, a program that cannot be started, and how much data waits in the pipe.
#include "platform/PipeProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace sonvexa
{
namespace
{

// Points the process at /bin/sh with one -c script, so a single test can mix standard output,
// standard error lines and an exit code. Call it before Execute.
void Shell(TPipeProcess& p, const std::string& script)
{
    p.Executable = "/bin/sh";
    p.Parameters = {"-c", script};
}

// Reads until ReadData returns 0, which the tests take as the end of the data pipe. The chunks are
// joined in the order they were read.
std::string ReadAll(TPipeProcess& p)
{
    std::string data;
    char buffer[1000];
    for (std::size_t got; (got = p.ReadData(buffer, sizeof buffer)) > 0;)
        data.append(buffer, got);
    return data;
}

TEST(PipeProcess, KeepsDataApartFromTextLines)
{
    TPipeProcess p;
    // Standard output carries only "abc" and "def". On standard error, a carriage return also ends
    // a line, the empty line after "three" is not reported, and "no end" still arrives although no
    // newline follows it.
    Shell(p, "printf 'abc'; echo 'line one' >&2; printf 'two\\rthree\\n\\n' >&2; printf def; "
             "printf 'no end' >&2; exit 3");
    std::vector<std::string> seen;
    p.OnLine = [&seen](const std::string& line) { seen.push_back(line); };
    p.Execute();
    EXPECT_EQ(ReadAll(p), "abcdef");
    EXPECT_EQ(p.WaitOnExit(), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"line one", "two", "three", "no end"}));
    // Four lines are fewer than the kept limit, so the tail holds every line seen.
    EXPECT_EQ(p.LastLines(), seen);
}

TEST(PipeProcess, TellsHowMuchDataWaitsInThePipe)
{
    TPipeProcess p;
    // 3000 bytes, then it waits for its input to end.
    Shell(p, "head -c 3000 /dev/zero; cat >/dev/null");
    EXPECT_EQ(p.DataAvailable(), 0u); // not started
    p.Execute();
    EXPECT_GE(p.DataCapacity(), std::size_t(65536));
    // Polls for at most 500 × 10 ms = 5 s until the child's output has reached the pipe.
    for (int i = 0; i < 500 && p.DataAvailable() < 3000; ++i)
        usleep(10000);
    EXPECT_EQ(p.DataAvailable(), 3000u);
    char buffer[1000];
    // One read of 1000 bytes leaves 3000 − 1000 = 2000 waiting.
    EXPECT_EQ(p.ReadData(buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(p.DataAvailable(), 2000u);
    p.CloseInput();
    EXPECT_EQ(ReadAll(p).size(), 2000u);
    EXPECT_EQ(p.WaitOnExit(), 0);
}

TEST(PipeProcess, KeepsOnlyTheLastLines)
{
    TPipeProcess p;
    Shell(p, "for i in 1 2 3 4 5 6; do echo $i >&2; done");
    // With a limit of 2 and six lines, only the newest two survive.
    p.KeepLines = 2;
    p.Execute();
    EXPECT_EQ(ReadAll(p), "");
    EXPECT_EQ(p.WaitOnExit(), 0);
    EXPECT_EQ(p.LastLines(), (std::vector<std::string>{"5", "6"}));
}

TEST(PipeProcess, FeedsAReaderToTheEndOfItsInput)
{
    TPipeProcess p;
    Shell(p, "wc -c");
    p.Execute();
    // 3 << 20 = 3145728 bytes, which is the count wc prints back.
    const std::vector<char> block(3 << 20, 'x');
    EXPECT_TRUE(p.WriteData(block.data(), block.size()));
    p.CloseInput();
    EXPECT_EQ(ReadAll(p), "3145728\n");
    EXPECT_EQ(p.WaitOnExit(), 0);
}

TEST(PipeProcess, AChildThatStopsReadingMakesTheWriteFailNotTheProgram)
{
    TPipeProcess p;
    Shell(p, "head -c 10 >/dev/null; echo 'had enough' >&2; exit 1");
    p.Execute();
    const std::vector<char> block(4 << 20, 'x');
    // The child takes 10 bytes and exits, so most of the 4 << 20 bytes cannot be delivered.
    EXPECT_FALSE(p.WriteData(block.data(), block.size()));
    EXPECT_EQ(p.WaitOnExit(), 1);
    EXPECT_EQ(p.LastLines(), std::vector<std::string>{"had enough"});
}

TEST(PipeProcess, AStopRequestEndsTheWaitForASilentChild)
{
    TPipeProcess p;
    Shell(p, "printf ab; exec sleep 600");
    int asked = 0;
    // Answers false twice, then true from the third call on.
    p.Cancelled = [&asked] { return ++asked > 2; };
    p.Execute();
    char buffer[10];
    // The two bytes "ab" arrive while the child goes on sleeping; exec makes sleep the process
    // that Terminate reaches.
    EXPECT_EQ(p.ReadData(buffer, sizeof buffer), 2u);
    p.Terminate();
    // 15 is SIGTERM, reported as 128 plus the signal number.
    EXPECT_EQ(p.WaitOnExit(), 128 + 15);
}

TEST(PipeProcess, AProgramThatCannotBeStartedIsAnError)
{
    TPipeProcess p;
    p.Executable = "/nonexistent/ffmpeg";
    try
    {
        p.Execute();
        FAIL() << "no error";
    }
    catch (const EProcessError& e)
    {
        // rfind with position 0 checks that the message begins with the quoted path.
        EXPECT_EQ(std::string(e.what()).rfind("Executable not found: \"/nonexistent/ffmpeg\"", 0), 0u)
            << e.what();
    }
    // A process that never started reports -1.
    EXPECT_EQ(p.WaitOnExit(), -1);
}

} // namespace
} // namespace sonvexa
