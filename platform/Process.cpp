/*
 * Starts and supervises child programs through the ChildSpawn helpers. Execute prepares the
 * argument vector and the descriptor limit before fork, connects a stdin pipe and one pipe
 * carrying both stdout and stderr, and learns of a failed exec through a third pipe. Running and
 * WaitOnExit record the child's end through Reaped, and Terminate goes through both. StartDetached
 * forks twice, so the real child is orphaned while the intermediate process is reaped here.
 */
#include "platform/Process.h"

#include "platform/ChildSpawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// execve takes the environment explicitly; the detached child gets this process's own.
extern char** environ;

namespace sonvexa
{
TProcess::~TProcess()
{
    if (Pid > 0 && !Exited)
        Terminate();
    CloseFd(OutFd);
    CloseFd(InFd);
}

// Setting the descriptor to -1 makes a second call, or the destructor, do nothing; -1 marks a
// closed pipe throughout the class.
void TProcess::CloseFd(int& fd)
{
    if (fd >= 0)
    {
        close(fd);
        fd = -1;
    }
}

// Turns a waitpid status into ExitStatus: an exit code as it is, a signal as 128 + its number
// (SIGKILL, 9, gives 137), anything else -1.
void TProcess::Reaped(int status)
{
    Exited = true;
    if (WIFEXITED(status))
        ExitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
    {
        Signal = WTERMSIG(status);
        ExitStatus = 128 + Signal;
    }
    else
        ExitStatus = -1;
    // The child is gone: nobody will read its stdin.
    CloseFd(InFd);
}

void TProcess::Execute()
{
    if (Pid > 0)
        throw std::logic_error("The process has already been started");

    // Everything the child needs is prepared here: after fork it may not allocate.
    std::vector<char*> argv = ExecArguments(Executable, Parameters);
    const long maxFd = DescriptorLimit();

    // in, out (standard output and error merged), exec failure
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    MakePipes(pipes, 3);
    // Each pipe has its read end at [0] and its write end at [1].
    int(&in)[2] = pipes[0];
    int(&out)[2] = pipes[1];
    int(&fail)[2] = pipes[2];
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        ChildAfterFork({in[0], out[1], out[1], fail[1]}, Executable.c_str(), argv.data(), Priority, maxFd,
                       parent);
    // errno is saved at once, before the close calls below can change it.
    const int forkErrno = errno;
    // The parent closes the child's ends; while it still held out[1], out[0] would never reach end
    // of file.
    CloseDescriptor(in[0]);
    CloseDescriptor(out[1]);
    CloseDescriptor(fail[1]);
    if (pid < 0)
    {
        CloseDescriptor(in[1]);
        CloseDescriptor(out[0]);
        CloseDescriptor(fail[0]);
        throw EProcessError("Executable not found: \"" + Executable + "\" (" + std::strerror(forkErrno) +
                            ")");
    }
    int childErrno = 0;
    // A successful exec closes the child's fail end and yields end of file; a failed exec writes
    // errno there first.
    if (ExecFailed(fail[0], childErrno))
    {
        ReapChild(pid);
        CloseDescriptor(in[1]);
        CloseDescriptor(out[0]);
        throw EProcessError("Executable not found: \"" + Executable + "\"");
    }

    Pid = pid;
    Exited = false;
    ExitStatus = -1;
    InFd = in[1];
    OutFd = out[0];
}

bool TProcess::Running()
{
    if (Pid <= 0 || Exited)
        return false;
    int status = 0;
    pid_t done;
    do
        done = waitpid(Pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR);
    if (done == Pid)
    {
        Reaped(status);
        return false;
    }
    if (done < 0)
    {
        // Someone else reaped it (ECHILD): it is not running any more.
        Exited = true;
        CloseFd(InFd);
        return false;
    }
    return true;
}

std::size_t TProcess::Read(char* buffer, std::size_t count, int timeoutMs)
{
    if (OutFd < 0 || count == 0)
        return 0;
    struct pollfd waitFor = {OutFd, POLLIN, 0};
    int ready;
    do
        ready = poll(&waitFor, 1, timeoutMs < 0 ? 0 : timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    ssize_t got;
    do
        got = read(OutFd, buffer, count);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<std::size_t>(got);
    // End of the output (or a broken pipe): nothing more will come.
    CloseFd(OutFd);
    return 0;
}

void TProcess::Terminate()
{
    // Running reaps a child that has already ended, so a finished child is not signalled.
    if (!Running())
        return;
    kill(Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminateGraceMs);
    // Checks every 5 ms, so a child that obeys SIGTERM is noticed quickly; a 3000 ms grace means
    // at most about 600 checks.
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (!Running())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!Running())
        return;
    kill(Pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends and records 137.
    WaitOnExit();
}

int TProcess::WaitOnExit()
{
    if (Pid <= 0)
        return -1;
    if (!Exited)
    {
        int status = 0;
        pid_t done;
        do
            done = waitpid(Pid, &status, 0);
        while (done < 0 && errno == EINTR);
        // Any other result, such as ECHILD, still marks the child as ended, with ExitStatus left
        // at -1.
        if (done == Pid)
            Reaped(status);
        else
        {
            Exited = true;
            CloseFd(InFd);
        }
    }
    return ExitStatus;
}

void StartDetached(const std::string& executable, const std::vector<std::string>& parameters)
{
    // Everything the children need is prepared here: after fork they may not allocate.
    std::vector<char*> argv = ExecArguments(executable, parameters);
    const long maxFd = DescriptorLimit();

    // err carries errno back from a failed exec in the grandchild or a failed fork in the
    // intermediate process.
    int err[2] = {-1, -1};
    MakePipe(err);
    const pid_t middle = fork();
    if (middle == 0)
    {
        // The intermediate process: start the real child and end, so the child belongs to init.
        const pid_t child = fork();
        if (child == 0)
        {
            ResetSignalsForExec();
            MarkHighDescriptorsCloseOnExec(maxFd);
            execve(executable.c_str(), argv.data(), environ);
            const int code = errno;
            // _exit skips the atexit handlers and the stdio buffers inherited from the parent.
            const ssize_t ignored = write(err[1], &code, sizeof code);
            (void)ignored;
            _exit(127);
        }
        if (child < 0)
        {
            const int code = errno;
            const ssize_t ignored = write(err[1], &code, sizeof code);
            (void)ignored;
        }
        // Ending at once orphans the child, so init becomes its parent and reaps it.
        _exit(0);
    }
    const int forkErrno = errno;
    // This process's write end is closed, so the read end can reach end of file once the
    // children's copies are gone.
    close(err[1]);
    if (middle < 0)
    {
        close(err[0]);
        throw EProcessError("Executable not found: \"" + executable + "\" (" + std::strerror(forkErrno) +
                            ")");
    }
    // The intermediate process ends right after its fork, so this wait is short and leaves no
    // zombie.
    ReapChild(middle);
    int childErrno = 0;
    if (ExecFailed(err[0], childErrno))
        throw EProcessError("Executable not found: \"" + executable + "\"");
}

} // namespace sonvexa
