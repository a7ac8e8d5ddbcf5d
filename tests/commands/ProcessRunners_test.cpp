/*
 * Tests how the command runners handle a child's output. SplitOutputLine is driven directly over a
 * byte table that is fed in several read sizes. RunCollectOutput, RunCommandLogged and
 * RunJobCommand each start the child helper with a script of actions, and are checked on the lines
 * they return or post, on Break and cancel, on start failures, and on leaving no child or
 * descriptor behind. TRecordingLog stands in for the log window. TTestJob stands in for the
 * worker-thread context: it runs each synchronized call at once on the calling thread and counts
 * it.
 */
#include "commands/ProcessRunners.h"

#include "commands/ChildSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace sonvexa
{
namespace
{

using test::ChildHelperPath;
using test::NoChildLeft;
using test::OpenDescriptorCount;
using test::TRecordingLog;

// ---- The line splitter over byte sequences ----

struct TSplitCase
{
    // Used as the printed case name and as the first part of each generated test name.
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Posted;
    // The Count expected once all input is split; for example, UnterminatedTail keeps the 20 bytes
    // of "Enter choice [y/N]: " because no line end follows them.
    std::size_t Left; // bytes still waiting for a line end
};

// Lets gtest print a failing case by name instead of dumping up to 600 raw bytes.
void PrintTo(const TSplitCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Feeds the bytes in reads of `chunk` bytes (0: all at once), splitting after each read as the
// runners do.
std::vector<std::string> Feed(const std::string& bytes, std::size_t chunk, TOutputBuffer& buffer)
{
    std::vector<std::string> posted;
    const auto post = [&posted](const std::string& line) { posted.push_back(line); };
    // The buffer gets its full capacity before any read, and each read is capped by the room still
    // left, so a copy never runs past the end of Bytes.
    buffer.Bytes.assign(GuiOutputCapacity, '\0');
    std::size_t at = 0;
    while (at < bytes.size())
    {
        const std::size_t room = buffer.Bytes.size() - buffer.Count;
        // A chunk of 0 takes the whole rest at once; with chunk 7 and the 601 bytes of
        // LongLineInPieces, 85 reads take 7 bytes and the last takes 6.
        const std::size_t take = std::min({chunk == 0 ? bytes.size() : chunk, room, bytes.size() - at});
        std::copy_n(bytes.data() + at, take, buffer.Bytes.data() + buffer.Count);
        buffer.Count += take;
        at += take;
        // Splitting repeats until nothing more is posted, because one read can complete several
        // lines at once.
        while (SplitOutputLine(buffer, post))
        {
        }
        // After splitting, fewer than 256 bytes may wait, so a run with no line end must already
        // have been posted in pieces.
        EXPECT_LT(buffer.Count, 256u);
    }
    return posted;
}

// Combines each table case with chunk sizes 0, 1 and 7, so every expectation must hold however the
// bytes are cut into reads.
class SplitOutput : public ::testing::TestWithParam<std::tuple<TSplitCase, std::size_t>>
{
};

TEST_P(SplitOutput, PostsLinesAndKeepsTheTail)
{
    const TSplitCase& c = std::get<0>(GetParam());
    TOutputBuffer buffer;
    EXPECT_EQ(Feed(c.Bytes, std::get<1>(GetParam()), buffer), c.Posted);
    EXPECT_EQ(buffer.Count, c.Left);
}

// 255 bytes is the longest piece posted as one line, so the 600-byte line is expected as 255 + 255
// + 90.
const std::string A255(255, 'a');
const std::string B600(600, 'b');

// The table expects CR, LF, tab, ESC and NUL all to end a line, empty lines not to be posted,
// bytes above 127 to stay text, and a repeat of the last line to be dropped even across an empty
// line; in PiecesNotCollapsed the second "rest" is dropped because the 255-byte piece in between
// is never compared.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitOutput,
    ::testing::Combine(
        ::testing::Values(
            TSplitCase{"CrLf", "a\r\nb\n", {"a", "b"}, 0},
            TSplitCase{"ThreeIdentical", "same\nsame\nsame\n", {"same"}, 0},
            TSplitCase{"XYX", "x\ny\nx\n", {"x", "y", "x"}, 0},
            TSplitCase{"LongLineInPieces",
                       B600 + "\n",
                       {B600.substr(0, 255), B600.substr(255, 255), B600.substr(510)},
                       0},
            TSplitCase{"Exactly255ThenLf", A255 + "\n", {A255}, 0},
            TSplitCase{"Exactly256ThenLf", A255 + "a\n", {A255, "a"}, 0},
            // Pieces are never compared; the remainders are, like any line.
            TSplitCase{"PiecesNotCollapsed", A255 + "rest\n" + A255 + "rest\n", {A255, "rest", A255}, 0},
            TSplitCase{"UnterminatedTail", "done\nEnter choice [y/N]: ", {"done"}, 20},
            TSplitCase{"TabSplits", "left\tright\n", {"left", "right"}, 0},
            TSplitCase{"ProgressWithLoneCr",
                       "size= 1kB\rsize= 2kB\rsize= 2kB\rsize= 3kB\r\n",
                       {"size= 1kB", "size= 2kB", "size= 3kB"},
                       0},
            TSplitCase{"OnlyLineEnds", "\n\r\n\r\r\n", {}, 0},
            TSplitCase{"EscapeAndNulSplit", std::string("a\x1b[0mb\0c\n", 9), {"a", "[0mb", "c"}, 0},
            TSplitCase{"HighBytesAreText",
                       "Gr\xc3\xbc\xc3\x9f"
                       "e\n",
                       {"Gr\xc3\xbc\xc3\x9f"
                        "e"},
                       0},
            TSplitCase{"EmptyLineDoesNotResetCollapse", "x\n\nx\n", {"x"}, 0}),
        ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{7})),
    [](const auto& p)
    { return std::string(std::get<0>(p.param).Name) + "_Chunk" + std::to_string(std::get<1>(p.param)); });

// ---- Collecting the whole output ----

void Helper(TProcess& process, std::vector<std::string> parameters)
{
    // Only sets up the helper and its script; the runner under test starts it.
    process.Executable = ChildHelperPath();
    process.Parameters = std::move(parameters);
}

TEST(RunCollectOutput, SplitsAtEveryKindOfLineEnd)
{
    TProcess process;
    // Standard error joins the same line stream, and unlike the splitter table, RunCollectOutput
    // keeps the empty line between c and d, giving a, b, c, "", d, e.
    Helper(process, {"print", "a\\r\\nb\\rc\\n\\nd", "err", "\\ne"});
    EXPECT_EQ(RunCollectOutput(process, false), (std::vector<std::string>{"a", "b", "c", "", "d", "e"}));
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunCollectOutput, KeepsEveryLineOfALargeQuickOutput)
{
    TProcess process;
    // Two hundred thousand quick lines check that no line is lost when output arrives faster than
    // it is read.
    Helper(process, {"flood", "200000"});
    const std::vector<std::string> lines = RunCollectOutput(process, false);
    ASSERT_EQ(lines.size(), 200000u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_EQ(lines.back(), "line 200000");
}

TEST(RunCollectOutput, PumpsOnlyWhenAsked)
{
    // The pump callback must run only when pumpMessages is true; the 150 ms sleep leaves the
    // runner time to wait on reads.
    for (const bool pumpMessages : {false, true})
    {
        int pumped = 0;
        TProcess process;
        Helper(process, {"print", "x\\n", "sleep", "150"});
        RunCollectOutput(process, pumpMessages, [&pumped]() { ++pumped; });
        EXPECT_EQ(pumped > 0, pumpMessages);
    }
}

TEST(RunCollectOutput, WaitsForAChildThatClosedItsOutput)
{
    TProcess process;
    // The child keeps running for 200 ms after closing its output, so the runner must wait for its
    // exit and not just for the output's end.
    Helper(process, {"print", "before\\n", "close-output", "sleep", "200", "exit", "0"});
    EXPECT_EQ(RunCollectOutput(process, false), std::vector<std::string>{"before"});
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.WaitOnExit(), 0);
}

TEST(RunCollectOutput, StartFailureReachesTheCaller)
{
    TProcess process;
    // A path that cannot exist must throw EProcessError instead of returning no lines.
    process.Executable = "/nonexistent/ffmpeg";
    EXPECT_THROW(RunCollectOutput(process, false), EProcessError);
}

// ---- The logged run on the GUI thread ----

TEST(RunCommandLogged, ClearsSetsTheCaptionAndPostsLinesButNotTheTail)
{
    auto log = std::make_shared<TRecordingLog>();
    int pumped = 0;
    TProcess process;
    // "prompt? " has no line end and must not be posted, and the repeated "progress" between lone
    // CRs must appear only once.
    Helper(process, {"print", "one\\r\\nprogress\\rprogress\\rtwo\\n", "err", "prompt? "});
    RunCommandLogged(process, "Extract track 1", log, [&pumped]() { ++pumped; });
    // The expected order is clear first, then the caption, then the lines.
    const std::vector<std::pair<int, std::string>> expected = {{WM_CLEAR, ""},
                                                               {WM_CAPTION, "Extract track 1"},
                                                               {WM_ADDLINE, "one"},
                                                               {WM_ADDLINE, "progress"},
                                                               {WM_ADDLINE, "two"}};
    EXPECT_EQ(log->AllPosts(), expected);
    EXPECT_GE(pumped, 2); // once before the start, then before reads
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunCommandLogged, BreakStopsAChildThatKeepsPrinting)
{
    auto log = std::make_shared<TRecordingLog>();
    // The log itself presses Break at its third posted line; the ticker would print on, so only
    // the runner's termination ends it.
    log->BreakAfterLines = 3;
    TProcess process;
    Helper(process, {"ticker", "5"});
    RunCommandLogged(process, "busy", log, {});
    EXPECT_FALSE(process.Running());
    // A child ended by a signal is reported as 128 plus the signal number.
    EXPECT_EQ(process.WaitOnExit(), 128 + SIGTERM);
    EXPECT_GE(log->Lines().size(), 3u);
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunCommandLogged, BreakStopsASilentChild)
{
    // Reads wait only briefly, so a Break is answered while the child prints nothing at all.
    auto log = std::make_shared<TRecordingLog>();
    int pumped = 0;
    TProcess process;
    // The helper prints nothing, so Break, set on the third pump, is the only thing that can stop
    // the run before the 60-second sleep ends.
    Helper(process, {"sleep", "60000"});
    RunCommandLogged(process, "silent", log,
                     [&]()
                     {
                         if (++pumped == 3)
                             log->Break = true;
                     });
    EXPECT_EQ(process.WaitOnExit(), 128 + SIGTERM);
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunCommandLogged, RunsOnWhenTheWindowIsGoneOrMissing)
{
    // Both a window that refuses posts and an empty handle must let the command run to its own
    // exit code, 4.
    for (const bool missing : {false, true})
    {
        auto log = std::make_shared<TRecordingLog>();
        log->Gone = true;
        TProcess process;
        Helper(process, {"print", "a\\nb\\n", "exit", "4"});
        RunCommandLogged(process, "gone", missing ? TLogHandle() : TLogHandle(log), {});
        EXPECT_EQ(process.WaitOnExit(), 4);
        EXPECT_TRUE(log->AllPosts().empty());
    }
}

TEST(RunCommandLogged, StartFailureReachesTheCallerAfterClearAndCaption)
{
    auto log = std::make_shared<TRecordingLog>();
    TProcess process;
    process.Executable = "/nonexistent/mplayer";
    EXPECT_THROW(RunCommandLogged(process, "dvd", log, {}), EProcessError);
    // Clear and caption are posted before the start fails, so exactly two posts are recorded.
    EXPECT_EQ(log->AllPosts().size(), 2u);
}

// ---- The job's run on a worker thread ----

class TTestJob : public TJobCommandContext
{
public:
    // Runs the call inline on the worker thread and counts it, so the test can check that the
    // runner went through Synchronize.
    void Synchronize(const std::function<void()>& call) override
    {
        ++Synchronized;
        call();
    }
    // Counts the sleeps while still waiting the real time.
    void SleepMs(int ms) override
    {
        ++Slept;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int Synchronized = 0;
    int Slept = 0;
};

TEST(RunJobCommand, ResetsAnOldCancelAndRunsAtNormalPriority)
{
    auto log = std::make_shared<TRecordingLog>();
    TTestJob job;
    // A cancel left over from an earlier command must be reset before this one runs.
    job.CancelRequested = true;
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    TProcess process;
    Helper(process, {"priority", "print", "same\\nsame\\nlast\\n", "sleep", "150"});
    // The child must report the test process's own nice value and not 7, and the duplicate "same"
    // must appear only once.
    process.Priority = 7;
    RunJobCommand(job, process, "Decoding", log);
    EXPECT_FALSE(job.CancelRequested);
    EXPECT_EQ(process.WaitOnExit(), 0);
    EXPECT_EQ(log->Lines(), (std::vector<std::string>{"nice " + std::to_string(own), "same", "last"}));
    EXPECT_GT(job.Synchronized, 0);
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunJobCommand, BreakStopsThisAndEveryLaterCommandOfTheJob)
{
    auto log = std::make_shared<TRecordingLog>();
    log->BreakAfterLines = 2;
    TTestJob job;
    TProcess first;
    Helper(first, {"ticker", "5"});
    RunJobCommand(job, first, "Decoding", log);
    // Break turns into the job's cancel request.
    EXPECT_TRUE(job.CancelRequested);
    EXPECT_EQ(first.WaitOnExit(), 128 + SIGTERM);

    // The window keeps its Break, also once the user has closed it.
    log->Gone = true;
    TProcess second;
    Helper(second, {"print", "started\\n", "sleep", "60000"});
    // The window is gone and the child would sleep 60 seconds, so only the kept cancel request can
    // stop this second command.
    RunJobCommand(job, second, "Encoding", log);
    EXPECT_TRUE(job.CancelRequested);
    EXPECT_EQ(second.WaitOnExit(), 128 + SIGTERM);
    EXPECT_TRUE(NoChildLeft());
}

TEST(RunJobCommand, SeveralJobsAtOnceLeakNothing)
{
    const int descriptorsBefore = OpenDescriptorCount();
    std::vector<std::shared_ptr<TRecordingLog>> logs;
    std::vector<std::thread> workers;
    // Four jobs each run on their own thread, and each child lists its descriptors last.
    for (int j = 0; j < 4; ++j)
        logs.push_back(std::make_shared<TRecordingLog>());
    for (int j = 0; j < 4; ++j)
        workers.emplace_back(
            [j, &logs]()
            {
                TTestJob job;
                TProcess process;
                Helper(process, {"flood", "5000", "list-fds"});
                RunJobCommand(job, process, "job " + std::to_string(j), logs[static_cast<std::size_t>(j)]);
            });
    for (std::thread& worker : workers)
        worker.join();
    for (const auto& log : logs)
    {
        const std::vector<std::string> lines = log->Lines();
        // 5000 flood lines plus the descriptor report; lines[4999] is the 5000th line.
        ASSERT_EQ(lines.size(), 5001u);
        EXPECT_EQ(lines[4999], "line 5000");
        // Each child saw only 0, 1 and 2, so no job's pipe reached another job's child.
        EXPECT_EQ(lines.back(), "fds: 0 1 2");
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(NoChildLeft());
}

} // namespace
} // namespace sonvexa
