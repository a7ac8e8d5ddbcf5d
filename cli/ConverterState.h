// What the pieces of sonvexa-convert share while one run goes on: the interrupt flag, each
// input's status as its job tells it, and the progress a log line tells. The flag may be read and
// set from any thread and from a signal handler; a status is guarded by its own lock; ProgressOf
// is a pure function. Nothing here throws except std::string's allocation.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace sonvexa
{

// Set by SIGINT/SIGTERM: every job gets Break and no further job starts.
std::atomic<bool>& Interrupted();

// What one input has come to, written by its job's thread through the log window's posts.
struct TJobStatus
{
    std::mutex Lock;
    std::string Caption;
    std::string Progress; // last "N%" line
    std::string Error;    // first error the job posted
    std::string Loudness; // the closing loudness line of a finished result
};

// The progress a log line tells: our stages' "N%" lines, or the "time=..." of ffmpeg's status lines;
// "" when it tells none.
std::string ProgressOf(const std::string& line);

} // namespace sonvexa
