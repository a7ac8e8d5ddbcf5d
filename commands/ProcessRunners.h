// The runners through which every ffmpeg and mplayer command is run and its text output captured,
// and the line splitter they share. They talk to a log window only through the TLogHandle seam
// (commands/LogTarget.h), so they run without any GTK.
//
// Threads: as stated at each runner: RunCommandLogged on the GUI thread, RunJobCommand on a job's
// worker thread, RunCollectOutput, CollectOutput and SplitOutputLine on any thread.
// Failure: none of them looks at the exit status; an executable that cannot be started raises
// EProcessError (platform/Process.h) out of the runner. An exception thrown by a pump leaves the
// runner as it is; the caller's TProcess then ends the child when it is destroyed.
// Ownership: the caller owns the TProcess (the runners start and drain it, the caller reads its exit
// status afterwards) and the buffer; collected lines are returned by value.
#pragma once

#include "commands/LogTarget.h"
#include "platform/Process.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// Buffer sizes of the two logged runners.
constexpr std::size_t GuiOutputCapacity = 2048; // RunCommandLogged
constexpr std::size_t JobOutputCapacity = 8192; // RunJobCommand
// Longest piece of a line without a line end that is shown at once.
constexpr std::size_t OutputPieceLength = 255;

// Output of a logged run: Bytes[0, Count) are read but not yet shown; LastLine is the last line
// posted (pieces of over-long lines do not count).
struct TOutputBuffer
{
    std::vector<char> Bytes;
    std::size_t Count = 0;
    std::string LastLine;
};

// Takes one line (or one 255-byte piece) off the front of the buffer and hands it to `post`.
// A line ends at the first byte below 32 within the first 256 bytes; it is posted unless it is
// empty or equal to LastLine (which it then becomes). With no such byte and Count >= 256, the first
// 255 bytes are posted as a piece, uncompared. Returns false (taking nothing) when neither applies,
// so after calling it until false, Count < 256. Pure; any thread.
bool SplitOutputLine(TOutputBuffer& buffer, const std::function<void(const std::string&)>& post);

// Runs the process to its end and returns its whole output split into lines (LF, CR LF, lone CR).
// With pumpMessages true and a pump given, pump() is called before each read (GUI thread callers).
// Any thread.
std::vector<std::string> RunCollectOutput(TProcess& process, bool pumpMessages,
                                          const std::function<void()>& pump = {});

// The same for a process that was started already (so that two can run side by side).
std::vector<std::string> CollectOutput(TProcess& process, bool pumpMessages,
                                       const std::function<void()>& pump = {});

// GUI thread. Clears the window, sets its caption, runs the process and posts its output lines
// until it has ended and its output is drained. pump() processes pending GUI events; it is called
// before every read. A Break pressed in the window terminates the child after the next read.
// A last line without a line end is not shown.
void RunCommandLogged(TProcess& process, const std::string& caption, const TLogHandle& window,
                      const std::function<void()>& pump);

// What RunJobCommand needs of a conversion job: its cancel flag and its synchronised call.
class TJobCommandContext
{
public:
    virtual ~TJobCommandContext() = default;

    // Set from the GUI thread (inside Synchronize) when the job's log window had Break pressed;
    // reset at the start of every RunJobCommand.
    std::atomic<bool> CancelRequested{false};

    // Runs `call` on the GUI thread and returns when it has run.
    virtual void Synchronize(const std::function<void()>& call) = 0;

    // Sleeps the calling (worker) thread.
    virtual void SleepMs(int ms) = 0;
};

// The job's worker thread. As RunCommandLogged with an 8192-byte buffer and the child at normal
// priority; before every read one synchronised call copies the window's Break state into
// job.CancelRequested (the worker never reads the window itself), and a set CancelRequested
// terminates the child. A window that is gone keeps its last Break state.
void RunJobCommand(TJobCommandContext& job, TProcess& process, const std::string& caption,
                   const TLogHandle& window);

} // namespace sonvexa
