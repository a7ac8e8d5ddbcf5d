#include "platform/ChildSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace sonvexa
{

std::vector<char*> ExecArguments(const std::string& executable, const std::vector<std::string>& parameters)
{
    std::vector<char*> argv;
    argv.reserve(parameters.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& parameter : parameters)
        argv.push_back(const_cast<char*>(parameter.c_str()));
    argv.push_back(nullptr);
    return argv;
}

long DescriptorLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<long>(limit.rlim_cur);
    return 1024;
}

// Pipes are created close-on-exec and kept above the standard descriptors, so the child's dup2
// onto 0, 1 and 2 can never clobber one of them.
void MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(errno));
    for (int i = 0; i < 2; ++i)
        if (fds[i] <= STDERR_FILENO)
        {
            const int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fds[i]);
            fds[i] = moved;
        }
    if (fds[0] < 0 || fds[1] < 0)
    {
        const int saved = errno;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0)
                close(fds[i]);
        throw std::runtime_error(std::string("Cannot create a pipe: ") + std::strerror(saved));
    }
}

void MakePipes(int (*pipes)[2], std::size_t count)
{
    try
    {
        for (std::size_t i = 0; i < count; ++i)
            MakePipe(pipes[i]);
    }
    catch (...)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            CloseDescriptor(pipes[i][0]);
            CloseDescriptor(pipes[i][1]);
        }
        throw;
    }
}

void CloseDescriptor(int& fd)
{
    if (fd >= 0)
    {
        close(fd);
        fd = -1;
    }
}

bool ExecFailed(int& failRead, int& childErrno)
{
    // Zero bytes: exec succeeded and closed the (close-on-exec) pipe. Otherwise the child sent its errno.
    childErrno = 0;
    ssize_t got;
    do
        got = read(failRead, &childErrno, sizeof childErrno);
    while (got < 0 && errno == EINTR);
    CloseDescriptor(failRead);
    return got > 0;
}

void ReapChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

// Marks every descriptor from 3 up close-on-exec, so exec leaves only 0, 1 and 2 open while the
// error pipe (already close-on-exec) stays usable until then.
void MarkHighDescriptorsCloseOnExec(long maxFd)
{
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Older kernels: walk /proc/self/fd with the raw system call (readdir may allocate).
    const int dirFd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd >= 0)
    {
        alignas(8) char entries[4096];
        for (;;)
        {
            const long got = syscall(SYS_getdents64, dirFd, entries, sizeof entries);
            if (got <= 0)
                break;
            for (long at = 0; at < got;)
            {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                unsigned short recordLength = 0;
                std::memcpy(&recordLength, entries + at + 16, sizeof recordLength);
                const char* name = entries + at + 19;
                int fd = 0;
                bool number = *name != '\0';
                for (const char* c = name; *c != '\0'; ++c)
                {
                    if (*c < '0' || *c > '9')
                    {
                        number = false;
                        break;
                    }
                    fd = fd * 10 + (*c - '0');
                }
                if (number && fd > STDERR_FILENO && fd != dirFd)
                    fcntl(fd, F_SETFD, FD_CLOEXEC);
                at += recordLength;
            }
        }
        close(dirFd);
        return;
    }
    for (long fd = STDERR_FILENO + 1; fd < maxFd; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

void ResetSignalsForExec()
{
    // Signal dispositions that were ignored and the mask of the forking thread would survive exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
}

[[noreturn]] void ChildAfterFork(const TChildPlumbing& plumbing, const char* path, char* const* argv,
                                 int priority, long maxFd, pid_t parent)
{
    // The child dies with the program: a killed converter must not leave its ffmpeg running on as
    // an orphan that keeps writing. (The signal comes when the forking thread ends, so children
    // are only started from threads that outlive them: every runner waits for its child.) If the
    // parent is already gone, the signal was missed: end now.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);

    ResetSignalsForExec();

    int err = 0;
    if (dup2(plumbing.InRead, STDIN_FILENO) < 0 || dup2(plumbing.OutWrite, STDOUT_FILENO) < 0 ||
        dup2(plumbing.ErrWrite, STDERR_FILENO) < 0)
        err = errno;
    if (err == 0)
    {
        // A nice value that cannot be reached (lowering it needs privileges) is not a reason to fail.
        errno = 0;
        if (priority != KeepPriority && (getpriority(PRIO_PROCESS, 0) != priority || errno != 0))
            setpriority(PRIO_PROCESS, 0, priority);
        MarkHighDescriptorsCloseOnExec(maxFd);
        execve(path, argv, environ);
        err = errno;
    }
    const ssize_t ignored = write(plumbing.FailWrite, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

} // namespace sonvexa
