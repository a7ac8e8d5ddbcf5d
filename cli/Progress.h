// The progress sonvexa-convert shows on standard error while its jobs run, and what it keeps of
// each job's log for it and for the end report. Main thread, except the log follower's callback,
// which runs on the job's thread and takes the status's lock. Nothing throws but allocation.
#pragma once

#include "cli/CliOptions.h"
#include "cli/ConverterState.h"
#include "convert/SimpleJobHost.h"

#include <string>
#include <vector>

namespace sonvexa
{

// Draws the running jobs' captions and progress; refers to the statuses it is given, which
// outlive it.
class TProgress
{
public:
    explicit TProgress(std::vector<TJobStatus>& statuses);

    // Main thread, every ~100 ms. On a terminal: one line per running job, redrawn in place.
    // Otherwise: a plain line per stage caption.
    void Draw(const std::vector<bool>& running, const std::vector<TPlannedJob>& plan);
    // Main thread, at the end: the lines drawn in place are wiped.
    void Finish();

private:
    std::vector<TJobStatus>& Statuses;
    std::vector<std::string> Printed;
    bool Terminal;
    int LinesDrawn = 0;
    std::string LastFrame;
};

// Follows a job's log: its captions and progress into `status` for the progress lines, its first
// error for the end report, and a waiting job's note at once where the user looks.
void FollowJobLog(TRecordingLog& log, TJobStatus* status, const std::string& tag);

} // namespace sonvexa
