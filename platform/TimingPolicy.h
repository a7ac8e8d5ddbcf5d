// How long the program waits and how often it tries again: retries of file operations, the
// pauses around a job's end and before encoding, and the free space demanded before decoding.
// A plain value; copy it to each thread that uses it. The defaults are the program's real values;
// tests inject short pauses and a counting Sleep instead of sleeping, and a FreeSpace of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sonvexa
{

struct TTimingPolicy
{
    int RetryCount = 11;            // attempts of every retrying file operation
    int RetryPauseMs = 10000;       // pause after each failed attempt (the last one included)
    int SettleBeforeCloseMs = 1000; // job end: pause before its log window is closed
    int SettleAfterCloseMs = 1000;  // job end: pause after the log window is closed
    int PauseBeforeEncodeMs = 2000; // before every encoding
    int FreeSpaceRepeatMs = 10000;  // decoding waits for disk space, repeating its message
    int FreeSpaceStereoGiB = 8;     // free space demanded before decoding stereo
    int FreeSpaceSurroundGiB = 16;  // ... and more than two channels
    // Bytes free in the file system holding a path; -1 when unknown. Default: statvfs.
    std::function<std::int64_t(const std::string&)> FreeSpace;
    // Sleeps the calling thread. Default: std::this_thread::sleep_for.
    std::function<void(int ms)> Sleep;
};

} // namespace sonvexa
