// A file stream over a POSIX descriptor: open read-only, create for writing (truncating, exclusive
// or new under a temporary name), read, write, seek, size, flush to disk.
//
// Threads: a stream is used by one thread at a time; different streams on different threads at once.
// Failure: opening, creating, Read, Write, Seek and Commit throw EFileError with the path, the
// system's reason and its errno; Position and Size give -1 when the system cannot tell; FlushToDisk
// and Close never fail.
// Ownership: a stream owns its descriptor and closes it when closed, destroyed or assigned over
// (move-only); Descriptor() lends it while the stream stays open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonvexa
{

// A file operation failed. ErrorNumber is the errno of the failing call, taken when it failed
// (0 when none applies): errno itself may have changed by the time the exception is caught.
class EFileError : public std::runtime_error
{
public:
    explicit EFileError(const std::string& what, int errorNumber = 0)
        : std::runtime_error(what), ErrorNumberValue(errorNumber)
    {
    }
    int ErrorNumber() const { return ErrorNumberValue; }

private:
    int ErrorNumberValue;
};

class TFileStream
{
public:
    TFileStream() = default;
    ~TFileStream();
    TFileStream(TFileStream&& other) noexcept;
    TFileStream& operator=(TFileStream&& other) noexcept;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    static TFileStream OpenRead(const std::string& path); // throws EFileError
    static TFileStream Create(const std::string& path);   // truncates; mode 0644 (umask); throws
    // Creates a new file that must not exist yet (O_EXCL), mode 0600: for unique temporary files.
    static TFileStream CreateExclusive(const std::string& path); // throws EFileError
    // The same with the usual mode (0666 less the umask): for results written under a temporary
    // name and then renamed onto their final one.
    static TFileStream CreateNew(const std::string& path); // throws EFileError

    bool IsOpen() const { return Fd >= 0; }
    int Descriptor() const { return Fd; }

    // Reads up to `count` bytes, retrying short reads until `count` or end of file. Returns the
    // bytes read (0 at end). Throws EFileError on an I/O error.
    std::size_t Read(void* buffer, std::size_t count);
    // Writes all `count` bytes or throws EFileError (a full disk is an error, not a short write).
    void Write(const void* buffer, std::size_t count);
    void Seek(std::int64_t position); // from the start; throws EFileError
    std::int64_t Position() const;
    std::int64_t Size() const; // current size in bytes
    void FlushToDisk();        // fdatasync; errors are ignored (the data is in the page cache)
    void Close();
    // Flushes the data to disk and closes; throws EFileError when either reports a failure (a full
    // disk that shows only now). Closed afterwards in every case.
    void Commit();

private:
    explicit TFileStream(int fd, std::string path) : Fd(fd), Path(std::move(path)) {}
    int Fd = -1;
    std::string Path;
};

} // namespace sonvexa
