// --add-to-film in sonvexa-convert: what is decided for each film before its conversion starts,
// and, on the stage-by-stage road, the copies that start when a conversion has made its track.
// Main thread, but for the copying threads, which only fill their own task's result. Failures
// come back as text in the decision or in the run's failure list; nothing throws but allocation
// and std::thread. The film steps own their copying threads and join them when destroyed.
#pragma once

#include "cli/CliOptions.h"
#include "cli/ConverterState.h"
#include "convert/AddToFilm.h"
#include "convert/BatchPlan.h"
#include "convert/JobHost.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonvexa
{

// --add-to-film: each film's conversion writes its track to a hidden WAV beside the copy; when
// the conversion has made it, a thread of its own adds it to the film (convert/AddToFilm.h), and
// the WAV goes when that thread has ended. Main thread, but for the copying threads.
class TFilmSteps
{
public:
    TFilmSteps(std::vector<TJobStatus>& statuses, std::vector<std::string>& failure)
        : Statuses(statuses), Failure(failure), Tasks(statuses.size())
    {
    }
    ~TFilmSteps();

    // Reserves the hidden WAV the conversion of input `i` writes; "" (and `error`) when none can be made.
    std::string ReserveWav(size_t i, const std::string& filmOutput, std::string& error);

    void Prepare(size_t i, TFilmRequest request) { Tasks[i].Request = std::move(request); }

    // A conversion has ended (main thread): its film copy starts, or its WAV goes.
    void ConversionEnded(const TJobOutcome& outcome);

    bool Busy() const
    {
        for (const TTask& task : Tasks)
            if (task.Started && !task.Collected)
                return true;
        return false;
    }
    bool Running(size_t i) const { return Tasks[i].Started && !Tasks[i].Collected; }
    int Count() const
    {
        int n = 0;
        for (const TTask& task : Tasks)
            n += task.Started && !task.Collected ? 1 : 0;
        return n;
    }

    // Joins the copies that have ended: their failures, and their WAVs removed.
    void Collect(std::vector<bool>& running);

private:
    struct TTask
    {
        std::string Wav;
        TFilmRequest Request;
        bool Started = false;
        bool Collected = false;
        std::atomic<bool> Done{false};
        TFilmResult Result;
        std::thread Thread;
    };

    void Start(size_t i);

    std::vector<TJobStatus>& Statuses;
    std::vector<std::string>& Failure;
    std::vector<TTask> Tasks;
};

// What --add-to-film does with one input, decided just before its conversion starts.
struct TFilmDecision
{
    std::string Error;      // the input fails with this
    bool AudioOnly = false; // no video (in a batch of several): converted as without --add-to-film
    std::string Wav;        // else: the hidden WAV the conversion writes (stage-by-stage road)
    std::shared_ptr<TFilmTrackFeed> Feed; // or the copy its second pass feeds (streamed road)
    int AudioStream = 0;
};

// The copy's choices as the command line gives them.
TFilmOptions FilmOptionsFor(const TCliOptions& options);

// Reads the film, tells what the copy leaves out (before anything is written) and reserves the
// WAV of its conversion. Main thread.
TFilmDecision DecideFilm(const TCliOptions& options, const std::vector<TPlannedFilm>& films, size_t i,
                         const std::string& ffprobe, TFilmSteps& steps);

} // namespace sonvexa
