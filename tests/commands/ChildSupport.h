// Shared by the runner and probe tests: where the child helper lives, a log window that records
// what it is sent, and checks for zombies and leaked descriptors.
#pragma once

#include "commands/LogTarget.h"
#include "platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace sonvexa::test
{

inline std::string ChildHelperPath()
{
    return ProgramDirectory() + "child_helper";
}

// Open descriptors of this (the test) process.
inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count - 1; // the directory's own descriptor
}

// True when this process has no child left, neither running nor a zombie.
inline bool NoChildLeft()
{
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A log window that records every post; Break can be pressed by the test or after a number of
// lines, and the window can be "gone" (posts then fail).
class TRecordingLog : public TLogTarget
{
public:
    bool Post(int number, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Gone)
            return false;
        Posts.emplace_back(number, text);
        if (number == WM_ADDLINE && BreakAfterLines >= 0 && ++LinesSeen >= BreakAfterLines)
            Break = true;
        return true;
    }
    bool BreakPressed() const override { return Break; }
    bool Exists() const override { return !Gone; }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<std::string> lines;
        for (const auto& post : Posts)
            if (post.first == WM_ADDLINE)
                lines.push_back(post.second);
        return lines;
    }
    std::vector<std::pair<int, std::string>> AllPosts() const
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Posts;
    }

    std::atomic<bool> Break{false};
    std::atomic<bool> Gone{false};
    int BreakAfterLines = -1;

private:
    mutable std::mutex Lock;
    std::vector<std::pair<int, std::string>> Posts;
    int LinesSeen = 0;
};

} // namespace sonvexa::test
