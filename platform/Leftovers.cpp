/*
 * Names temporary files after the running process's pid and removes such files left by processes
 * that no longer exist. PartFileName and WithOwner embed getpid; PartOwner and TempOwner parse the
 * two name shapes back to a pid, and LeftoverOwner tries both. RemoveLeftovers deletes this user's
 * regular files whose owner is dead. ReservePartFile clears the target folder's leftovers first,
 * then creates an empty part file with a random eight-hex-digit suffix.
 */
#include "platform/Leftovers.h"

#include "platform/Random.h"
#include "platform/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{

namespace
{
bool AllDigits(const std::string& text)
{
    // Nine digits at most keep the value below 2^31, inside a 32-bit pid_t.
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool AllHex(const std::string& text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return !text.empty();
}

pid_t ToPid(const std::string& digits)
{
    if (!AllDigits(digits))
        return 0;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    // Values up to 1 give 0, meaning no owner, so a field of "1" never marks a file as belonging
    // to init.
    return value > 1 ? static_cast<pid_t>(value) : 0;
}

// ".<base>.part-<pid>-<hex8>[<ext>]"
pid_t PartOwner(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.')
        return 0;
    // rfind takes the last ".part-", so a base that itself contains ".part-" still parses; a match
    // at 0 would leave no base.
    const std::string::size_type at = name.rfind(".part-");
    if (at == std::string::npos || at == 0)
        return 0;
    const std::string rest = name.substr(at + 6);
    const std::string::size_type dash = rest.find('-');
    if (dash == std::string::npos)
        return 0;
    // ".song.part-4242-0a1b2c3d.mp3" gives rest "4242-0a1b2c3d.mp3", hex "0a1b2c3d" and pid 4242;
    // uppercase hex digits are rejected.
    const std::string::size_type dot = rest.find('.', dash);
    const std::string hex =
        rest.substr(dash + 1, dot == std::string::npos ? std::string::npos : dot - dash - 1);
    if (hex.size() != 8 || !AllHex(hex))
        return 0;
    return ToPid(rest.substr(0, dash));
}

// "dvdrip<digits>.<pid>.<ext>"
pid_t TempOwner(const std::string& name)
{
    if (name.rfind("dvdrip", 0) != 0)
        return 0;
    const std::string::size_type first = name.find('.', 6);
    if (first == std::string::npos || first == 6)
        return 0;
    for (std::string::size_type i = 6; i < first; ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    const std::string::size_type second = name.find('.', first + 1);
    // Exactly two dots are allowed after the digits: "dvdrip12.4242.wav" gives 4242, while
    // "dvdrip12.4242.a.wav" or a name ending in the second dot gives 0.
    if (second == std::string::npos || second + 1 == name.size() ||
        name.find('.', second + 1) != std::string::npos)
        return 0;
    return ToPid(name.substr(first + 1, second - first - 1));
}

bool Alive(pid_t pid)
{
    // Signal 0 only checks for existence; EPERM means a process exists under another user, so only
    // ESRCH counts as dead.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}
} // namespace

std::string PartFileName(const std::string& folder, const std::string& base, const std::string& hex8,
                         const std::string& ext)
{
    return folder + "." + base + ".part-" + std::to_string(::getpid()) + "-" + hex8 + ext;
}

std::string WithOwner(const std::string& stem, const std::string& ext)
{
    return stem + "." + std::to_string(::getpid()) + ext;
}

pid_t LeftoverOwner(const std::string& fileName)
{
    const pid_t part = PartOwner(fileName);
    return part != 0 ? part : TempOwner(fileName);
}

std::string ReservePartFile(const std::string& finalName, int& errorNumber)
{
    const std::string folder = ExtractFilePath(finalName);
    const std::string ext = ExtractFileExt(finalName);
    // Short enough for any file name limit.
    const std::string base = ChangeFileExt(ExtractFileName(finalName), "").substr(0, 180);
    // Parts that a killed run left in this folder go first (only those of dead processes).
    RemoveLeftovers(folder);
    errorNumber = EEXIST;
    // Up to 100 names are tried while creation fails with EEXIST; any other error stops the loop
    // and stays in errorNumber.
    for (int unique = 0; unique < 100 && errorNumber == EEXIST; ++unique)
    {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(RandomUniform() * 4294967296.0));
        const std::string name = PartFileName(folder, base, digits, ext);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // The file is closed at once: it only reserves the name for a later writer.
        if (fd >= 0)
        {
            ::close(fd);
            return name;
        }
        errorNumber = errno;
    }
    // An empty result means all 100 names existed (errorNumber EEXIST) or open failed for another
    // reason.
    return std::string();
}

int RemoveLeftovers(const std::string& folder)
{
    // An empty folder means the current directory; a trailing slash is added so that names can be
    // appended.
    const std::string dir = folder.empty() ? std::string("./") : folder.back() == '/' ? folder : folder + "/";
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(stream))
    {
        const std::string name = entry->d_name;
        const pid_t owner = LeftoverOwner(name);
        // Files of this process and of owners that are alive or cannot be checked are kept.
        if (owner == 0 || owner == ::getpid() || Alive(owner))
            continue;
        struct stat info;
        const std::string path = dir + name;
        // lstat does not follow links, so symbolic links, anything that is not a regular file and
        // files of other users are left alone.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
            continue;
        if (::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(stream);
    return removed;
}

} // namespace sonvexa
