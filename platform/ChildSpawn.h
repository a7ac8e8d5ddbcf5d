// Both sides of starting a child program, shared by TProcess and TPipeProcess: close-on-exec pipes
// kept above the standard descriptors, what a freshly forked child does before exec, and how the
// parent learns that the exec failed. Internal to platform/.
//
// Threads: any thread. The child-side functions (MarkHighDescriptorsCloseOnExec,
// ResetSignalsForExec, ChildAfterFork) run only between fork and exec and are async-signal-safe.
// Failure: MakePipe and MakePipes throw std::runtime_error and leave no descriptor of theirs open;
// a failed exec reaches the parent through ExecFailed; nothing else here fails.
// Ownership: every descriptor made here belongs to the caller, who closes it; the pointers of
// ExecArguments point into the caller's strings and are valid as long as those are.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonvexa
{

// The exec argument vector {executable, parameters..., nullptr}, made before fork (the child may
// not allocate). The pointers live as long as the strings they point into.
std::vector<char*> ExecArguments(const std::string& executable, const std::vector<std::string>& parameters);

// The descriptor limit the child walks when the kernel cannot mark descriptors in one call.
long DescriptorLimit();

// Creates a close-on-exec pipe whose ends are both above 2. Throws std::runtime_error.
void MakePipe(int fds[2]);

// Creates `count` pipes with MakePipe; when one fails, closes those already made and rethrows.
void MakePipes(int (*pipes)[2], std::size_t count);

// Closes `fd` when it is open and marks it closed (-1).
void CloseDescriptor(int& fd);

// Parent side, after fork: reads what a failed exec sent on `failRead`, then closes it. True with
// the child's errno in `childErrno` when the exec failed; false when the pipe closed empty (the
// exec succeeded).
bool ExecFailed(int& failRead, int& childErrno);

// Waits for the child `pid` to end (reaps it), retrying when interrupted.
void ReapChild(pid_t pid);

// Child side: marks every descriptor from 3 up close-on-exec. Async-signal-safe.
void MarkHighDescriptorsCloseOnExec(long maxFd);

// Child side: an empty signal mask and every signal's default action, as a new program expects.
// Async-signal-safe.
void ResetSignalsForExec();

// The child's descriptors: its standard input, output and error, and the close-on-exec pipe on
// which a failed exec sends its errno.
struct TChildPlumbing
{
    int InRead;
    int OutWrite;
    int ErrWrite;
    int FailWrite;
};

// A priority that leaves the child's nice value as it was inherited.
constexpr int KeepPriority = INT_MIN;

// Child side, right after fork: dies with the parent, default signals, the plumbing on 0, 1 and 2,
// the priority, every other descriptor closed on exec, then exec; a failure sends errno on
// FailWrite and ends the child with 127. Only async-signal-safe calls (the parent may have several
// threads).
[[noreturn]] void ChildAfterFork(const TChildPlumbing& plumbing, const char* path, char* const* argv,
                                 int priority, long maxFd, pid_t parent);

} // namespace sonvexa
