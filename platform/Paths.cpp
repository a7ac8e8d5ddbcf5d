/*
 * Answers questions about the process and the file system with plain POSIX calls. Environment
 * variables give the temporary and home folders, /proc/self/exe gives the program's folder, stat
 * and statvfs describe files and free space, and writability is tested by really creating and
 * removing a file. Directory answers go through WithSlash, so a caller can append a file name
 * directly. LoadTextLines reports failure by throwing; the other functions return a fallback
 * value.
 */
#include "platform/Paths.h"

#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Appends '/' only when it is missing, so "/tmp" and "/tmp/" both give "/tmp/", and an empty
// string becomes "/".
std::string WithSlash(std::string dir)
{
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace

std::string TempDirectory()
{
    for (const char* name : {"TEMP", "TMP", "TMPDIR"})
    {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so TEMP="" falls through to TMP.
        if (value != nullptr && *value != '\0')
            return WithSlash(value);
    }
    return "/tmp/";
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return WithSlash(home);
    // Without HOME, the password database entry for the real user id supplies the folder.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return WithSlash(entry->pw_dir);
    return "/";
}

std::string ProgramDirectory()
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminator, so the returned length bounds the string; reading at most
    // PATH_MAX bytes keeps the result inside the buffer.
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return "./";
    return ExtractFilePath(std::string(buffer, static_cast<size_t>(length)));
}

bool FileExists(const std::string& path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a file counts and a dangling link does not.
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CanCreateFilesIn(const std::string& folder)
{
    if (folder.empty() || !DirectoryExists(folder))
        return false;
    // mkostemp replaces the six X's; the leading dot keeps the probe file hidden while it exists.
    std::string name = folder + (folder.back() == '/' ? "" : "/") + ".sonvexa-write-check-XXXXXX";
    // mkostemp makes the name unique and the file with O_EXCL, so nothing of the user's is touched.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

std::int64_t FreeSpaceBytes(const std::string& path)
{
    struct statvfs info
    {
    };
    if (statvfs(path.c_str(), &info) != 0)
        return -1;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened first, so the product does not overflow.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

int ConfiguredProcessors()
{
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    // sysconf gives -1 when the value is unknown; any result below 1 becomes 1.
    return count < 1 ? 1 : static_cast<int>(count);
}

std::vector<std::string> LoadTextLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // On this platform opening a directory can succeed, so the directory check turns that case
    // into the same error.
    if (!in || DirectoryExists(path))
        throw std::runtime_error("Unable to open file \"" + path + "\"");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("Unable to read file \"" + path + "\"");
    return SplitLines(content.str());
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string cwd;
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles (4096, 8192,
    // ...) until the path fits.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE)
            return "./" + path; // still never an option: it starts with '.'
        buffer.resize(buffer.size() * 2);
    }
    cwd = buffer.data();
    if (cwd.empty() || cwd.back() != '/')
        cwd += '/';
    return cwd + path;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    };
    struct stat sb
    {
    };
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    // Device and inode together identify one file, so a link and its target compare equal.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    // steady_clock does not move when the wall clock is set, so the difference of two values
    // measures elapsed time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string TimeOfDayText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct instead of shared static storage.
    localtime_r(&now, &local);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

} // namespace sonvexa
