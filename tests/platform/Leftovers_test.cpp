// Leftovers of killed runs: only our own names, only of processes that are gone, only files.
#include "platform/Leftovers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sonvexa
{
namespace
{

// The id of a process that has ended: a child that exits at once, reaped.
pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(Leftovers, OwnersAreReadOnlyFromOurNames)
{
    struct TCase
    {
        const char* Name;
        pid_t Owner;
    };
    for (const TCase& c :
         {TCase{".film_HP.part-4242-0a1b2c3d.flac", 4242}, TCase{".a.b.part-17-ffffffff", 17},
          TCase{"dvdrip123451.4242.wav", 4242}, TCase{"dvdrip9.77.raw", 77},
          TCase{"film_HP.part-4242-0a1b2c3d.flac", 0}, // not hidden
          TCase{".film.part-4242-0a1b2c3.flac", 0},    // seven hex digits
          TCase{".film.part-42x2-0a1b2c3d.flac", 0}, TCase{".film.part-0a1b2c3d.flac", 0},
          TCase{"dvdrip123451.wav", 0}, TCase{"dvdrip-notes.4242.txt", 0}, TCase{"dvdrip1.4242.wav.bak", 0},
          TCase{"dvdrip1.1.wav", 0}, TCase{"notes.txt", 0}})
        EXPECT_EQ(LeftoverOwner(c.Name), c.Owner) << c.Name;
}

TEST(Leftovers, OnlyFilesOfDeadOwnersAreRemoved)
{
    char pattern[] = "/tmp/sonvexa-leftovers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    const std::string dead = std::to_string(DeadPid());
    const std::string alive = std::to_string(::getppid()); // the test's parent runs on
    auto touch = [&](const std::string& name)
    {
        std::FILE* f = std::fopen((dir + name).c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
    };
    const std::vector<std::string> removed = {".a.part-" + dead + "-0123abcd.wav",
                                              "dvdrip551." + dead + ".raw"};
    const std::vector<std::string> kept = {
        ".a.part-" + alive + "-0123abcd.wav", "dvdrip551." + std::to_string(::getpid()) + ".wav", "notes.txt",
        "dvdrip-notes." + dead + ".txt", "a.part-" + dead + "-0123abcd.wav"};
    for (const std::string& name : removed)
        touch(name);
    for (const std::string& name : kept)
        touch(name);
    // A folder and a link under a dead owner's name are not ours to remove.
    ASSERT_EQ(::mkdir((dir + ".d.part-" + dead + "-0123abcd.wav").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("notes.txt", (dir + "dvdrip7." + dead + ".wav").c_str()), 0);

    EXPECT_EQ(RemoveLeftovers(dir), 2);
    struct stat info;
    for (const std::string& name : removed)
        EXPECT_NE(::lstat((dir + name).c_str(), &info), 0) << name << " was kept";
    for (const std::string& name : kept)
        EXPECT_EQ(::lstat((dir + name).c_str(), &info), 0) << name << " was removed";
    EXPECT_EQ(::lstat((dir + ".d.part-" + dead + "-0123abcd.wav").c_str(), &info), 0);
    EXPECT_EQ(::lstat((dir + "dvdrip7." + dead + ".wav").c_str(), &info), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace sonvexa
