/*
 * Keeps film copies as a list of tasks, each owned through a unique_ptr so that its address stays
 * fixed while the vector grows: the copy's thread holds references to the task's request, result
 * and done flag. A task is made by Reserve, then either removed by Drop before its conversion runs
 * or handed the conversion's outcome in Start; Collect joins ended threads, deletes their WAVs and
 * erases their tasks. A failed conversion leaves a task with an empty Wav and Started false, which
 * Collect removes without reporting it. The destructor raises Stopping, which every started copy's
 * Cancelled callback reads, and then joins.
 */
#include "convert/FilmCopies.h"

#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sonvexa
{

std::string FilmCopyProgress(const std::string& line)
{
    // rfind takes the last "time=" in the line, so a line holding several reports gives the newest
    // one.
    const std::size_t at = line.rfind("time=");
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + 5;
    // The clock ends at the first space or point, so "00:01:02.50" loses its hundredths.
    std::size_t end = line.find_first_of(" .", from);
    if (end == std::string::npos)
        end = line.size();
    const std::string clock = line.substr(from, end - from);
    // ffmpeg writes "time=N/A" before its first packet.
    return clock.size() == 8 && clock[2] == ':' && clock[5] == ':' ? clock : std::string();
}

TFilmCopies::~TFilmCopies()
{
    // Raised before any join so that the running copies see themselves cancelled and end. A WAV is
    // deleted even for a task that was never started.
    Stopping.store(true);
    for (const auto& task : Tasks)
    {
        if (task->Thread.joinable())
            task->Thread.join();
        if (!task->Wav.empty())
            ::unlink(task->Wav.c_str());
    }
}

void StartFilmCopyThread(const TFilmRequest& request, std::thread& thread, TFilmResult& result,
                         std::atomic<bool>& done)
{
    try
    {
        thread = std::thread(
            [&request, &result, &done]
            {
                result = AddTrackToFilm(request);
                done.store(true);
            });
    }
    catch (const std::exception& e)
    {
        // When std::thread throws, the result and the flag are set just as an ended copy would set
        // them, so Collect handles both cases alike.
        result.Error = std::string("no thread for the film copy: ") + e.what();
        done.store(true);
    }
}

std::string TFilmCopies::Reserve(TFilmRequest request, std::string& error)
{
    const std::string output = AbsolutePath(request.Output);
    int errorNumber = 0;
    // A part name with our process id: a killed run's WAV is swept as a leftover.
    const std::string wav = ReservePartFile(ChangeFileExt(output, "") + ".track.wav", errorNumber);
    if (wav.empty())
    {
        error = "Cannot create a file in " + ExtractFilePath(output) + ": " + std::strerror(errorNumber);
        return wav;
    }
    auto task = std::make_unique<TTask>();
    task->Wav = wav;
    task->Request = std::move(request);
    // The request carries the same WAV name that IsFilmConversion and Start match against
    // outcome.OutputName.
    task->Request.TrackWav = wav;
    Tasks.push_back(std::move(task));
    return wav;
}

void TFilmCopies::Drop(const std::string& wav)
{
    // A started task is never dropped here, only the first match goes, and an unknown name changes
    // nothing.
    for (auto it = Tasks.begin(); it != Tasks.end(); ++it)
        if (!(*it)->Started && (*it)->Wav == wav)
        {
            ::unlink(wav.c_str());
            Tasks.erase(it);
            return;
        }
}

bool TFilmCopies::IsFilmConversion(const TJobOutcome& outcome) const
{
    for (const auto& task : Tasks)
        if (!task->Started && !task->Wav.empty() && task->Wav == outcome.OutputName)
            return true;
    return false;
}

bool TFilmCopies::Start(const TJobOutcome& outcome, const TLogHandle& log)
{
    for (const auto& owned : Tasks)
    {
        TTask& task = *owned;
        if (task.Started || task.Wav.empty() || task.Wav != outcome.OutputName)
            continue;
        if (!outcome.ResultMade)
        {
            ::unlink(task.Wav.c_str());
            // Clearing Wav while Started stays false marks the task as dropped for Collect's next
            // pass.
            task.Wav.clear();
            return false;
        }
        task.Started = true;
        task.Log = log;
        // `log` is held by value, which keeps the handle alive until the task is collected.
        task.Request.Cancelled = [this, log] { return Stopping.load() || (log && log->BreakPressed()); };
        const std::string caption = "Adding the track to " + task.Request.Output;
        PostCaption(log, caption);
        task.Request.OnLine = [log, caption](const std::string& line)
        {
            // Any thread: the copy's own. Warnings as lines, ffmpeg's progress in the caption.
            const std::string progress = FilmCopyProgress(line);
            if (!progress.empty())
                PostCaption(log, caption + " " + progress);
            else if (line.rfind("Left out: ", 0) == 0)
                PostAddLine(log, line);
        };
        StartFilmCopyThread(task.Request, task.Thread, task.Result, task.Done);
        return true;
    }
    return false;
}

std::vector<TFilmCopies::TEnded> TFilmCopies::Collect()
{
    std::vector<TEnded> ended;
    for (auto it = Tasks.begin(); it != Tasks.end();)
    {
        TTask& task = **it;
        const bool dropped = !task.Started && task.Wav.empty(); // its conversion failed
        // A task that is neither dropped nor started and finished stays in the list.
        if (!dropped && !(task.Started && task.Done.load()))
        {
            ++it;
            continue;
        }
        if (task.Thread.joinable())
            task.Thread.join();
        // Only started copies are reported; dropped ones go without a word.
        if (task.Started)
        {
            ::unlink(task.Wav.c_str());
            ended.push_back({task.Request, task.Result, task.Log});
        }
        it = Tasks.erase(it);
    }
    return ended;
}

int TFilmCopies::Running() const
{
    int running = 0;
    for (const auto& task : Tasks)
        running += task->Started && task->Thread.joinable() ? 1 : 0;
    return running;
}

} // namespace sonvexa
