/*
 * Wraps a POSIX descriptor as a move-only stream that throws EFileError on failure. Each opening
 * function opens with O_CLOEXEC and hands the descriptor to the private constructor; Read and
 * Write loop over short transfers and EINTR. Commit syncs and closes so that late write errors
 * surface, while Close and the destructor drop errors. A moved-from stream holds -1, so closing it
 * does nothing.
 */
#include "platform/FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sonvexa
{
namespace
{
[[noreturn]] void Fail(const std::string& what, const std::string& path)
{
    // errno is taken first, since building the message strings may change it.
    const int error = errno;
    throw EFileError(what + " \"" + path + "\": " + std::strerror(error), error);
}
} // namespace

TFileStream::~TFileStream()
{
    Close();
}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : Fd(std::exchange(other.Fd, -1)), Path(std::move(other.Path))
{
}

TFileStream& TFileStream::operator=(TFileStream&& other) noexcept
{
    // Without this guard, self-assignment would close the descriptor it is about to keep.
    if (this != &other)
    {
        Close();
        Fd = std::exchange(other.Fd, -1);
        Path = std::move(other.Path);
    }
    return *this;
}

TFileStream TFileStream::OpenRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("Unable to open file", path);
    struct stat info
    {
    };
    // Opening a directory read-only succeeds, so it is refused here with EISDIR and the caller
    // gets the failure at open time rather than on the first read.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        Fail("Unable to open file", path);
    }
    return TFileStream(fd, path);
}

TFileStream TFileStream::Create(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("Unable to create file", path);
    return TFileStream(fd, path);
}

TFileStream TFileStream::CreateExclusive(const std::string& path)
{
    // O_EXCL fails with EEXIST when anything exists at the path, and O_NOFOLLOW refuses a symbolic
    // link there.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("Unable to create file", path);
    return TFileStream(fd, path);
}

TFileStream TFileStream::CreateNew(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        Fail("Unable to create file", path);
    return TFileStream(fd, path);
}

void TFileStream::Commit()
{
    if (Fd < 0)
        return;
    // Some file systems report a full disk only when the data reaches it. Devices and pipes cannot
    // be synced (EINVAL, EROFS): nothing is pending there.
    if (::fdatasync(Fd) != 0 && errno != EINVAL && errno != EROFS)
    {
        // close may overwrite errno, so the sync error is saved and restored for Fail to report.
        const int saved = errno;
        ::close(Fd);
        Fd = -1;
        errno = saved;
        Fail("Write error on", Path);
    }
    const int rc = ::close(Fd);
    Fd = -1;
    // EINTR from close is not reported as a write error; Fd is already -1, so the stream counts as
    // closed either way.
    if (rc != 0 && errno != EINTR)
        Fail("Write error on", Path);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count)
{
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t got = ::read(Fd, out + done, count - done);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            Fail("Read error on", Path);
        }
        // Zero means end of file, so fewer than count bytes come back: asking 100 with 60 left
        // gives 60.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void TFileStream::Write(const void* buffer, std::size_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count)
    {
        // A short write advances done, and the next pass writes the remaining bytes.
        const ssize_t put = ::write(Fd, in + done, count - done);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            Fail("Write error on", Path);
        }
        done += static_cast<std::size_t>(put);
    }
}

void TFileStream::Seek(std::int64_t position)
{
    if (::lseek(Fd, static_cast<off_t>(position), SEEK_SET) < 0)
        Fail("Seek error on", Path);
}

std::int64_t TFileStream::Position() const
{
    // lseek gives -1 when it fails, for a pipe or a closed stream, and that passes through
    // unchanged.
    return static_cast<std::int64_t>(::lseek(Fd, 0, SEEK_CUR));
}

std::int64_t TFileStream::Size() const
{
    struct stat info
    {
    };
    return fstat(Fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

void TFileStream::FlushToDisk()
{
    // The result is ignored: unlike Commit, this never throws and leaves the stream open.
    if (Fd >= 0)
        ::fdatasync(Fd);
}

void TFileStream::Close()
{
    if (Fd >= 0)
    {
        ::close(Fd);
        Fd = -1;
    }
}

} // namespace sonvexa
