#include "commands/ProcessRunners.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace sonvexa
{
namespace
{

constexpr std::size_t CollectChunk = 2048;
// A read that found nothing is followed by a pause; the read itself already waited for output up
// to this long, so only the rest of it is slept (a closed output returns at once and sleeps it all).
constexpr int IdlePauseMs = 100;

int RestOfIdlePause(std::int64_t readStartedMs)
{
    const std::int64_t waited = MonotonicMs() - readStartedMs;
    return waited >= IdlePauseMs ? 0 : static_cast<int>(IdlePauseMs - waited);
}

void SleepThisThread(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The pause after a read that brought nothing. A closed output means the child is ending (or goes
// on silently), so within the same pause its end is watched for in short steps: a finished command
// is not held up for the whole pause.
template <class TSleep>
void PauseAfterEmptyRead(TProcess& process, std::int64_t readStartedMs, const TSleep& sleep)
{
    constexpr int StepMs = 5;
    int rest = RestOfIdlePause(readStartedMs);
    if (!process.OutputClosed())
    {
        if (rest > 0)
            sleep(rest);
        return;
    }
    while (rest > 0 && process.Running())
    {
        const int step = std::min(StepMs, rest);
        sleep(step);
        rest -= step;
    }
}

void SplitAll(TOutputBuffer& buffer, const TLogHandle& window)
{
    const auto post = [&window](const std::string& line) { PostAddLine(window, line); };
    while (SplitOutputLine(buffer, post))
    {
    }
}

void StartLoggedRun(TOutputBuffer& buffer, std::size_t capacity, const std::string& caption,
                    const TLogHandle& window)
{
    buffer.Bytes.assign(capacity, '\0');
    buffer.Count = 0;
    buffer.LastLine.clear();
    PostClear(window);
    PostCaption(window, caption);
}

std::size_t ReadMore(TProcess& process, TOutputBuffer& buffer)
{
    return process.Read(buffer.Bytes.data() + buffer.Count, buffer.Bytes.size() - buffer.Count);
}

} // namespace

bool SplitOutputLine(TOutputBuffer& buffer, const std::function<void(const std::string&)>& post)
{
    if (buffer.Count == 0)
        return false;
    char* const bytes = buffer.Bytes.data();
    const std::size_t last = std::min(buffer.Count - 1, OutputPieceLength);
    for (std::size_t i = 0; i <= last; ++i)
    {
        // Every control byte ends a line (CR, LF, tab, escape, NUL, ...); bytes of 128 and above
        // are text.
        if (static_cast<unsigned char>(bytes[i]) < 32)
        {
            std::string line(bytes, i);
            if (!line.empty() && line != buffer.LastLine)
            {
                post(line);
                buffer.LastLine = std::move(line);
            }
            std::memmove(bytes, bytes + i + 1, buffer.Count - i - 1);
            buffer.Count -= i + 1;
            return true;
        }
    }
    if (buffer.Count > OutputPieceLength)
    {
        // A piece of an over-long line is shown as it is and does not take part in collapsing.
        post(std::string(bytes, OutputPieceLength));
        std::memmove(bytes, bytes + OutputPieceLength, buffer.Count - OutputPieceLength);
        buffer.Count -= OutputPieceLength;
        return true;
    }
    return false;
}

std::vector<std::string> RunCollectOutput(TProcess& process, bool pumpMessages,
                                          const std::function<void()>& pump)
{
    process.Execute();
    return CollectOutput(process, pumpMessages, pump);
}

std::vector<std::string> CollectOutput(TProcess& process, bool pumpMessages,
                                       const std::function<void()>& pump)
{
    const bool pumping = pumpMessages && pump;
    std::string collected;
    char chunk[CollectChunk];
    while (process.Running())
    {
        if (pumping)
            pump();
        const std::int64_t started = MonotonicMs();
        const std::size_t got = process.Read(chunk, sizeof chunk);
        if (got > 0)
            collected.append(chunk, got);
        else
            PauseAfterEmptyRead(process, started, SleepThisThread);
    }
    // The child has ended; take what is still in the pipe.
    for (;;)
    {
        const std::size_t got = process.Read(chunk, sizeof chunk);
        if (got == 0)
            break;
        collected.append(chunk, got);
    }
    return SplitLines(collected);
}

namespace
{

// The output loop both logged runners share. Before every read `beforeRead` runs (events on the GUI
// thread, the Break copy on a worker); after every read `stopRequested` is tested, so a Break is
// answered even while the child stays silent. The drain after the child's end calls `beforeDrain`
// before each read. A last line without a line end (shorter than a piece) is dropped unseen.
void RunLoggedLoop(TProcess& process, TOutputBuffer& buffer, const TLogHandle& window,
                   const std::function<void()>& beforeRead, const std::function<bool()>& stopRequested,
                   const std::function<void(int)>& sleep, const std::function<void()>& beforeDrain)
{
    process.Execute();
    while (process.Running())
    {
        beforeRead();
        const std::int64_t started = MonotonicMs();
        const std::size_t got = ReadMore(process, buffer);
        if (stopRequested())
            process.Terminate();
        if (got == 0)
            PauseAfterEmptyRead(process, started, sleep);
        else
        {
            buffer.Count += got;
            SplitAll(buffer, window);
        }
    }
    for (;;)
    {
        beforeDrain();
        const std::size_t got = ReadMore(process, buffer);
        if (got == 0)
            break;
        buffer.Count += got;
        SplitAll(buffer, window);
    }
    buffer.Count = 0;
}

} // namespace

void RunCommandLogged(TProcess& process, const std::string& caption, const TLogHandle& window,
                      const std::function<void()>& pump)
{
    // GUI thread.
    const std::function<void()> pumpEvents = [&pump]()
    {
        if (pump)
            pump();
    };
    TOutputBuffer buffer;
    StartLoggedRun(buffer, GuiOutputCapacity, caption, window);
    // Let the window show the clear and the caption before the command starts.
    pumpEvents();
    RunLoggedLoop(
        process, buffer, window, pumpEvents, [&window] { return window && window->BreakPressed(); },
        SleepThisThread, pumpEvents);
}

void RunJobCommand(TJobCommandContext& job, TProcess& process, const std::string& caption,
                   const TLogHandle& window)
{
    // The job's worker thread: it never reads the window itself, only through Synchronize.
    TOutputBuffer buffer;
    StartLoggedRun(buffer, JobOutputCapacity, caption, window);

    job.CancelRequested = false;
    process.Priority = 0;
    const auto copyBreak = [&job, &window]()
    {
        // GUI thread. A window the user closed keeps answering its last Break state.
        if (window && window->BreakPressed())
            job.CancelRequested = true;
    };
    // The drain makes no synchronised calls.
    RunLoggedLoop(
        process, buffer, window, [&job, &copyBreak] { job.Synchronize(copyBreak); },
        [&job] { return job.CancelRequested.load(); }, [&job](int ms) { job.SleepMs(ms); }, [] {});
}

} // namespace sonvexa
