#include "platform/PipeProcess.h"

#include "platform/ChildSpawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
TPipeProcess::~TPipeProcess()
{
    if (Pid > 0 && !Exited)
        Terminate();
    CloseDescriptor(InFd);
    CloseDescriptor(DataFd);
    CloseDescriptor(TextFd);
}

void TPipeProcess::Execute()
{
    if (Pid > 0)
        throw std::logic_error("The process has already been started");
    std::vector<char*> argv = ExecArguments(Executable, Parameters);
    const long maxFd = DescriptorLimit();

    int pipes[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}; // in, data, text, exec failure
    MakePipes(pipes, 4);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        ChildAfterFork({pipes[0][0], pipes[1][1], pipes[2][1], pipes[3][1]}, Executable.c_str(), argv.data(),
                       KeepPriority, maxFd, parent);
    const int forkErrno = errno;
    CloseDescriptor(pipes[0][0]);
    CloseDescriptor(pipes[1][1]);
    CloseDescriptor(pipes[2][1]);
    CloseDescriptor(pipes[3][1]);
    int childErrno = 0;
    const bool execFailed = pid > 0 && ExecFailed(pipes[3][0], childErrno);
    CloseDescriptor(pipes[3][0]);
    if (pid < 0 || execFailed)
    {
        if (pid > 0)
            ReapChild(pid);
        CloseDescriptor(pipes[0][1]);
        CloseDescriptor(pipes[1][0]);
        CloseDescriptor(pipes[2][0]);
        throw EProcessError("Executable not found: \"" + Executable + "\" (" +
                            std::strerror(pid < 0 ? forkErrno : childErrno) + ")");
    }
    // Larger pipes mean fewer switches between the child and us for a stream of samples; where
    // the system refuses, the default size serves.
    fcntl(pipes[1][0], F_SETPIPE_SZ, 1 << 20);
    fcntl(pipes[0][1], F_SETPIPE_SZ, 1 << 20);
    Pid = pid;
    Exited = false;
    ExitStatus = -1;
    InFd = pipes[0][1];
    // Our end of the child's input does not block: a write into a full pipe takes what fits and
    // the rest waits in WaitFor, which asks Cancelled, so a child that stops reading cannot hold
    // a stop request up (a blocking write of a whole buffer would wait for ever).
    fcntl(InFd, F_SETFL, fcntl(InFd, F_GETFL) | O_NONBLOCK);
    DataFd = pipes[1][0];
    TextFd = pipes[2][0];
}

void TPipeProcess::AddLine(std::string line)
{
    if (line.empty())
        return;
    if (OnLine)
        OnLine(line);
    Lines.push_back(std::move(line));
    while (Lines.size() > KeepLines)
        Lines.pop_front();
}

void TPipeProcess::AddText(const char* data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const char c = data[i];
        if (c == '\n' || c == '\r')
            AddLine(std::move(Partial)), Partial.clear();
        else if (Partial.size() < 4096) // a runaway line is cut, not grown without end
            Partial += c;
    }
}

void TPipeProcess::TakeText()
{
    if (TextFd < 0)
        return;
    char buffer[4096];
    for (;;)
    {
        struct pollfd p = {TextFd, POLLIN, 0};
        int ready;
        do
            ready = poll(&p, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return;
        ssize_t got;
        do
            got = read(TextFd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
        {
            CloseDescriptor(TextFd);
            return;
        }
        AddText(buffer, static_cast<std::size_t>(got));
    }
}

bool TPipeProcess::WaitFor(int fd, short events)
{
    for (;;)
    {
        struct pollfd p[2] = {{fd, events, 0}, {TextFd, POLLIN, 0}};
        const nfds_t count = TextFd >= 0 ? 2 : 1;
        const int ready = poll(p, count, Cancelled ? 100 : -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (Cancelled && Cancelled())
            return false;
        if (ready <= 0)
            continue;
        if (count == 2 && p[1].revents != 0)
            TakeText();
        if (p[0].revents & events)
            return true;
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return events == POLLIN; // a reader still reads the end of file
    }
}

std::size_t TPipeProcess::ReadData(void* buffer, std::size_t count)
{
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count && DataFd >= 0)
    {
        if (!WaitFor(DataFd, POLLIN))
            break;
        ssize_t got;
        do
            got = read(DataFd, out + done, count - done);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw std::runtime_error(std::string("Cannot read from ") + Executable + ": " +
                                     std::strerror(errno));
        if (got == 0)
        {
            CloseDescriptor(DataFd);
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t TPipeProcess::DataAvailable() const
{
    int available = 0;
    if (DataFd < 0 || ::ioctl(DataFd, FIONREAD, &available) != 0 || available < 0)
        return 0;
    return static_cast<std::size_t>(available);
}

std::size_t TPipeProcess::DataCapacity() const
{
    const int size = DataFd < 0 ? -1 : ::fcntl(DataFd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool TPipeProcess::WriteData(const void* buffer, std::size_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    // A reader that went away must give EPIPE, not kill the program: SIGPIPE is blocked for this
    // thread while writing, and one that became pending is taken before it is unblocked.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    std::size_t done = 0;
    while (done < count)
    {
        if (InFd < 0 || !WaitFor(InFd, POLLOUT))
        {
            ok = false;
            break;
        }
        ssize_t put;
        do
            put = write(InFd, in + done, count - done);
        while (put < 0 && errno == EINTR);
        if (put < 0)
        {
            if (errno == EAGAIN)
                continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // The system raises SIGPIPE also for a write that it cut short when the reader left (and
    // then reports the bytes it took, not EPIPE): whatever became pending here is taken.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
    {
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void TPipeProcess::CloseInput()
{
    CloseDescriptor(InFd);
}

void TPipeProcess::Terminate()
{
    if (Pid <= 0 || Exited)
        return;
    // Our ends go first: a child blocked on a full pipe then gets EPIPE instead of waiting for us.
    CloseDescriptor(InFd);
    CloseDescriptor(DataFd);
    kill(Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminateGraceMs);
    int status = 0;
    for (;;)
    {
        pid_t done;
        do
            done = waitpid(Pid, &status, WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done != 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(Pid, SIGKILL);
            do
                done = waitpid(Pid, &status, 0);
            while (done < 0 && errno == EINTR);
            break;
        }
        TakeText();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Exited = true;
    ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    CloseDescriptor(InFd);
    CloseDescriptor(DataFd);
    TakeText();
}

int TPipeProcess::WaitOnExit()
{
    if (Pid <= 0)
        return -1;
    if (!Exited)
    {
        CloseDescriptor(InFd);
        // The text pipe ends when the child ends. A stop request does not wait for a child that
        // does not end by itself.
        while (TextFd >= 0)
        {
            struct pollfd p = {TextFd, POLLIN, 0};
            const int ready = poll(&p, 1, Cancelled ? 100 : -1);
            if (ready < 0 && errno != EINTR)
                break;
            if (Cancelled && Cancelled())
            {
                Terminate();
                break;
            }
            if (ready > 0)
                TakeText();
        }
    }
    if (!Exited)
    {
        int status = 0;
        pid_t done;
        do
            done = waitpid(Pid, &status, 0);
        while (done < 0 && errno == EINTR);
        Exited = true;
        ExitStatus = done == Pid ? (WIFEXITED(status)     ? WEXITSTATUS(status)
                                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                          : -1)
                                 : -1;
        Signal = done == Pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    if (!Partial.empty())
        AddLine(std::move(Partial)), Partial.clear();
    return ExitStatus;
}

std::vector<std::string> TPipeProcess::LastLines() const
{
    std::vector<std::string> lines(Lines.begin(), Lines.end());
    if (!Partial.empty())
        lines.push_back(Partial);
    return lines;
}

} // namespace sonvexa
