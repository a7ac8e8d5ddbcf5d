// A child program whose standard output is a stream of data rather than text: standard input a
// pipe the parent may write (an encoder fed with samples) or leave empty, standard output a pipe
// the parent reads as bytes, standard error a separate pipe read as text lines. Started with a full
// path and an argument vector (never a shell); every other descriptor is closed in the child, and
// the child is killed when the thread that started it ends.
//
// Threads: one object belongs to the thread that uses it, on which OnLine and Cancelled are called.
// Reads and writes also drain the child's text output, so a child that writes much text never
// blocks on a full pipe.
// Failure: Execute throws EProcessError when the child cannot be started; ReadData throws
// std::runtime_error on a read error; WriteData answers false when the child no longer reads.
// Ownership: the object owns the child and its pipes: it terminates and reaps a child still running
// when destroyed. Text lines are handed out by value.
#pragma once

#include "platform/Process.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonvexa
{

class TPipeProcess
{
public:
    TPipeProcess() = default;
    TPipeProcess(const TPipeProcess&) = delete;
    TPipeProcess& operator=(const TPipeProcess&) = delete;
    // Terminates and reaps a child that is still running; closes the pipes.
    ~TPipeProcess();

    std::string Executable;              // full path; the search path is never used
    std::vector<std::string> Parameters; // one entry per argument, passed unchanged
    int TerminateGraceMs = 3000;         // Terminate: how long SIGTERM may take before SIGKILL
    std::size_t KeepLines = 12;          // how many of the last text lines LastLines keeps
    // Called on the reading/writing thread for every text line (split at CR and LF, empty lines
    // dropped). May be empty.
    std::function<void(const std::string&)> OnLine;
    // Asked about every 100 ms while a read or write waits; true makes it give up (ReadData then
    // returns what it has, WriteData false), so a stop request is not held up by a silent child.
    std::function<bool()> Cancelled;

    // Starts the child. Throws EProcessError when it cannot be started, std::logic_error when
    // already started.
    void Execute();

    // Reads until `count` bytes of the child's standard output have come or the output ends.
    // Returns the bytes read (fewer only at the end). Throws std::runtime_error on a read error.
    std::size_t ReadData(void* buffer, std::size_t count);

    // Bytes of the child's standard output that can be read now without waiting, and how many the
    // pipe holds at most (0 when unknown).
    std::size_t DataAvailable() const;
    std::size_t DataCapacity() const;

    // Writes all `count` bytes to the child's standard input. False when the child no longer reads
    // (it closed its input or ended: a broken pipe); never raises SIGPIPE.
    bool WriteData(const void* buffer, std::size_t count);
    // Closes the child's standard input, so it sees the end of its input.
    void CloseInput();

    // SIGTERM, then SIGKILL after TerminateGraceMs; reaps the child. Nothing when it has ended.
    void Terminate();
    // Reads the rest of the text output, waits for the end of the child and returns its exit
    // code, or 128 + the signal number; -1 when it was never started. When Cancelled says so
    // while it waits, the child is terminated (see Terminate) instead of waited for.
    int WaitOnExit();
    // After WaitOnExit or Terminate: the signal that ended the child, 0 when it exited itself.
    int TerminatingSignal() const { return Signal; }

    // The last KeepLines text lines, oldest first (a last line without its line end included).
    std::vector<std::string> LastLines() const;
    pid_t ProcessId() const { return Pid; }

private:
    // Waits until `fd` is ready for `events` (POLLIN/POLLOUT), meanwhile taking in text lines.
    // False when `fd` can no longer be used (closed or error on it) or Cancelled says so.
    bool WaitFor(int fd, short events);
    void TakeText(); // reads what is in the text pipe now; closes it at its end
    void AddText(const char* data, std::size_t count);
    void AddLine(std::string line);

    pid_t Pid = 0;
    bool Exited = false;
    int ExitStatus = -1;
    int Signal = 0;
    int InFd = -1;   // write end of the child's standard input
    int DataFd = -1; // read end of its standard output
    int TextFd = -1; // read end of its standard error
    std::string Partial;
    std::deque<std::string> Lines;
};

} // namespace sonvexa
