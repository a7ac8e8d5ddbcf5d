// Facts of the process and the file system: the temporary, home and program directories, whether
// files and folders exist or can be made, free space, processors, clocks, absolute paths.
//
// Threads: any thread (the environment they read is never changed after start-up).
// Failure: LoadTextLines throws std::runtime_error; everything else answers with a value that says
// so (false, -1, or a fallback directory as stated at each function) and never throws.
// Ownership: everything is returned by value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonvexa
{

// TEMP, else TMP, else TMPDIR, else "/tmp/"; always ends in '/'.
std::string TempDirectory();

// $HOME (else the password database's entry, else "/") with a trailing '/'.
std::string HomeDirectory();

// Directory of the running executable (from /proc/self/exe) with a trailing '/'; "./" when unknown.
std::string ProgramDirectory();

// True for an existing file that is not a directory; symbolic links are followed.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// True when a new file can be made in the folder now: a uniquely named file is created there and
// removed again. Permission bits say nothing to root (for whom /proc passes them) nor about
// read-only or full file systems; trying does.
bool CanCreateFilesIn(const std::string& folder);

// Bytes available to an unprivileged user in the file system holding `path`; -1 when unknown.
std::int64_t FreeSpaceBytes(const std::string& path);

// Configured processors (sysconf), at least 1.
int ConfiguredProcessors();

// Whole file as lines (LF, CR LF, lone CR). Throws std::runtime_error when it cannot be read.
std::vector<std::string> LoadTextLines(const std::string& path);

// An absolute form of a path (relative paths are taken from the current directory), so that a
// name handed to ffmpeg can never be read as an option or a protocol. "" stays ""; when the current
// directory cannot be read, "./" goes before the path.
std::string AbsolutePath(const std::string& path);

// Same file after resolving links and relative parts (device and inode), both must exist.
bool SameFile(const std::string& a, const std::string& b);

// Milliseconds since an arbitrary fixed point (monotonic).
std::int64_t MonotonicMs();

// Local time of day as "HH:MM:SS".
std::string TimeOfDayText();

} // namespace sonvexa
