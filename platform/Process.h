// One way to start a child program: a full executable path and an argument vector (never a shell),
// standard output and standard error merged into one pipe the parent reads, standard input a pipe
// the parent never writes, every other descriptor closed in the child. A child is killed when the
// thread that started it ends (PR_SET_PDEATHSIG), so it never outlives the program. Used by the
// command runners for ffmpeg and mplayer, and StartDetached for a player left to run on its own.
//
// Threads: a TProcess belongs to the thread that uses it; different TProcess objects may be used
// on different threads at once (every pipe is close-on-exec, so one job's child never holds another
// job's pipe open). StartDetached: any thread.
// Failure: Execute and StartDetached throw EProcessError when the program cannot be started (nothing
// is left running or unreaped then); Read answers 0 when nothing came or the output has ended.
// Ownership: a TProcess owns its child and pipe: it terminates and reaps a child still running when
// destroyed. A child of StartDetached belongs to nobody in the program (init reaps it).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonvexa
{

// The child could not be started. Message: "Executable not found: " followed by the quoted path and,
// when the system's reason is known, that reason in brackets.
class EProcessError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TProcess
{
public:
    TProcess() = default;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;
    // Terminates (see Terminate) and reaps a child that is still running; closes the pipes.
    ~TProcess();

    std::string Executable;              // full path; the search path is never used
    std::vector<std::string> Parameters; // one entry per argument, passed unchanged
    int Priority = 0;                    // nice value of the child; 0 is normal
    int TerminateGraceMs = 3000;         // Terminate: how long SIGTERM may take before SIGKILL

    // Starts the child and returns at once. Throws EProcessError when the executable cannot be
    // started (missing, not executable, ...) and std::logic_error when already started. A failed
    // exec is reported through a close-on-exec pipe, so nothing is left running or unreaped.
    void Execute();

    // True while the child has not ended. Reaps it (without blocking) once it has.
    bool Running();

    // Waits at most timeoutMs for output and reads what is there, up to `count` bytes. Returns the
    // number of bytes read: 0 when nothing came within the timeout or the output is closed (then
    // OutputClosed() is true and the call returns at once).
    std::size_t Read(char* buffer, std::size_t count, int timeoutMs = 100);

    // True once the child's output pipe reached its end (the child closed it or ended).
    bool OutputClosed() const { return OutFd < 0; }

    // SIGTERM; a child still alive TerminateGraceMs later gets SIGKILL. Reaps it before returning.
    // Does nothing when the child has already ended. Output still in the pipe can be read after.
    void Terminate();

    // Blocks until the child has ended and returns its exit code, or 128 + the signal number when
    // a signal ended it; -1 when it was never started.
    int WaitOnExit();

    // The signal that ended the child, 0 when it exited by itself (or has not ended yet).
    int TerminatingSignal() const { return Signal; }

    // The child's process id while it runs (0 before Execute), kept after it ended.
    pid_t ProcessId() const { return Pid; }

private:
    void Reaped(int status);
    void CloseFd(int& fd);

    pid_t Pid = 0;
    bool Exited = false;
    int ExitStatus = -1;
    int Signal = 0;
    int OutFd = -1; // read end of the merged stdout/stderr pipe
    int InFd = -1;  // write end of the child's stdin pipe, kept open and never written
};

// Starts `executable` with `parameters` in the background and returns at once: no pipes, the
// program's own standard descriptors, every other descriptor closed. The child is started from an
// intermediate process that ends at once (and is reaped here), so the program never waits for it
// and it never stays behind as a zombie of the program. Throws EProcessError (as Execute) when it
// cannot be started.
void StartDetached(const std::string& executable, const std::vector<std::string>& parameters);

} // namespace sonvexa
