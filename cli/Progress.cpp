#include "cli/Progress.h"

#include "convert/Level.h"
#include "platform/Text.h"

#include <iostream>
#include <unistd.h>

namespace sonvexa
{

TProgress::TProgress(std::vector<TJobStatus>& statuses)
    : Statuses(statuses), Printed(statuses.size()), Terminal(isatty(2) != 0)
{
}

void TProgress::Draw(const std::vector<bool>& running, const std::vector<TPlannedJob>& plan)
{
    if (!Terminal)
    {
        for (size_t i = 0; i < Statuses.size(); ++i)
        {
            std::lock_guard<std::mutex> lock(Statuses[i].Lock);
            if (!Statuses[i].Caption.empty() && Statuses[i].Caption != Printed[i])
            {
                std::cerr << "[" << i + 1 << "] " << Statuses[i].Caption << "\n";
                Printed[i] = Statuses[i].Caption;
            }
        }
        return;
    }
    std::string frame;
    if (LinesDrawn > 0)
        frame += "\x1b[" + std::to_string(LinesDrawn) + "F";
    int lines = 0;
    for (size_t i = 0; i < Statuses.size(); ++i)
    {
        if (!running[i])
            continue;
        std::lock_guard<std::mutex> lock(Statuses[i].Lock);
        std::string text =
            "[" + std::to_string(i + 1) + "] " +
            (Statuses[i].Caption.empty() ? ExtractFileName(plan[i].Input) : Statuses[i].Caption);
        if (!Statuses[i].Progress.empty())
            text += "  " + Statuses[i].Progress;
        if (text.size() > 150)
            text = text.substr(0, 147) + "...";
        frame += "\x1b[2K" + text + "\n";
        ++lines;
    }
    for (int k = lines; k < LinesDrawn; ++k)
        frame += "\x1b[2K\n";
    if (lines < LinesDrawn)
        frame += "\x1b[" + std::to_string(LinesDrawn - lines) + "F";
    LinesDrawn = lines;
    // Only a changed picture is drawn again: a terminal log is not flooded with copies.
    if (frame == LastFrame)
        return;
    LastFrame = frame;
    std::cerr << frame << std::flush;
}

void TProgress::Finish()
{
    if (Terminal && LinesDrawn > 0)
    {
        std::string frame = "\x1b[" + std::to_string(LinesDrawn) + "F";
        for (int k = 0; k < LinesDrawn; ++k)
            frame += "\x1b[2K\n";
        frame += "\x1b[" + std::to_string(LinesDrawn) + "F";
        std::cerr << frame << std::flush;
        LinesDrawn = 0;
    }
}

// Follows a job's log: its captions and progress into `status` for the progress lines, its first
// error for the end report, and a waiting job's note at once where the user looks.
void FollowJobLog(TRecordingLog& log, TJobStatus* status, const std::string& tag)
{
    log.OnPost = [status, tag](TRecordingLog&, int number, const std::string& text)
    {
        // A job that waits says so where the user looks, not only in its log.
        if (number == WM_ADDLINE && (text.rfind("Waiting for ", 0) == 0 || text.rfind("Note: ", 0) == 0))
            std::cerr << (tag + text + "\n") << std::flush;
        std::lock_guard<std::mutex> lock(status->Lock);
        if (number == WM_CAPTION)
        {
            status->Caption = text;
            status->Progress.clear();
        }
        else if (number == WM_ADDLINE && text.rfind(LoudnessLinePrefix, 0) == 0)
            status->Loudness = text;
        else if (number == WM_ADDLINE)
        {
            const std::string progress = ProgressOf(text);
            if (!progress.empty())
                status->Progress = progress;
        }
        else if (number == WM_ERROR && status->Error.empty())
            status->Error = text;
    };
}

} // namespace sonvexa
