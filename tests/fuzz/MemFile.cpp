/*
 * Gives fuzz targets an in-memory file with a path: a memfd named under /proc/self/fd, whose whole
 * contents Set replaces before returning that path.
 */
#include "FuzzTargets.h"

#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace sonvexa::fuzz
{

TMemFile::TMemFile() : Fd(::memfd_create("sonvexa-fuzz", MFD_CLOEXEC))
{
    if (Fd < 0)
        throw std::runtime_error("memfd_create failed");
    Path = "/proc/self/fd/" + std::to_string(Fd);
}

TMemFile::~TMemFile()
{
    ::close(Fd);
}

const std::string& TMemFile::Set(const std::uint8_t* data, std::size_t size)
{
    // Truncating first keeps a shorter input from leaving old bytes behind; the loop below covers
    // partial writes.
    if (::ftruncate(Fd, 0) != 0)
        std::abort();
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t put = ::pwrite(Fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0)
            std::abort();
        done += static_cast<std::size_t>(put);
    }
    return Path;
}

} // namespace sonvexa::fuzz
