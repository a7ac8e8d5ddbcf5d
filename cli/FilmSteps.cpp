/*
 * Carries each --add-to-film input on one of two roads. DecideFilm probes the film and checks the
 * request. On the streamed road it builds a feed that the conversion's second pass fills;
 * otherwise it reserves a hidden WAV and stores the request in TFilmSteps. When the host reports
 * that a conversion has ended, ConversionEnded matches its output to a reserved WAV and starts the
 * copy thread or removes the WAV. Collect then joins the ended threads, removes their WAVs and
 * records their failures. Tasks, Statuses and Failure share one index per input.
 */
#include "cli/FilmSteps.h"

#include "convert/FilmCopies.h"

#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/MediaProbe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace sonvexa
{

// Joins every thread that is still joinable, since destroying a joinable std::thread calls
// std::terminate.
TFilmSteps::~TFilmSteps()
{
    for (TTask& task : Tasks)
        if (task.Thread.joinable())
            task.Thread.join();
}

std::string TFilmSteps::ReserveWav(size_t i, const std::string& filmOutput, std::string& error)
{
    int errorNumber = 0;
    // A part name with our process id: a killed run's WAV is removed as a leftover.
    const std::string name = ReservePartFile(ChangeFileExt(filmOutput, "") + ".track.wav", errorNumber);
    if (name.empty())
        error = "Cannot create a file in " + ExtractFilePath(filmOutput) + ": " + std::strerror(errorNumber);
    else
        Tasks[i].Wav = name;
    return name;
}

// A task is found by its WAV name. Started keeps a second report of the same output from starting
// it again, and only the first match is handled.
void TFilmSteps::ConversionEnded(const TJobOutcome& outcome)
{
    for (size_t i = 0; i < Tasks.size(); ++i)
    {
        TTask& task = Tasks[i];
        if (task.Wav.empty() || outcome.OutputName != task.Wav || task.Started)
            continue;
        // A conversion without a result, or any interrupt, removes the WAV and clears the name, so
        // the task never starts and Busy never counts it.
        if (!outcome.ResultMade || Interrupted().load())
        {
            ::unlink(task.Wav.c_str());
            task.Wav.clear();
            return;
        }
        Start(i);
        return;
    }
}

void TFilmSteps::Collect(std::vector<bool>& running)
{
    for (size_t i = 0; i < Tasks.size(); ++i)
    {
        TTask& task = Tasks[i];
        // Done is set by the copy thread when it ends, so the join here does not wait on a running
        // copy.
        if (!task.Started || task.Collected || !task.Done.load())
            continue;
        task.Thread.join();
        task.Collected = true;
        // Clears the progress line's running mark, and removes the WAV whether or not the copy
        // succeeded.
        running[i] = false;
        ::unlink(task.Wav.c_str());
        if (!task.Result.Made)
            Failure[i] = task.Result.Error.empty() ? "the film copy failed" : task.Result.Error;
    }
}

// Runs on the main thread from ConversionEnded. The lambdas hold a pointer into Statuses, so that
// vector must stay the same size while copies run.
void TFilmSteps::Start(size_t i)
{
    TTask& task = Tasks[i];
    task.Started = true;
    task.Request.TrackWav = task.Wav;
    TJobStatus* status = &Statuses[i];
    {
        // The progress drawer reads the caption under the same lock, from the main thread.
        std::lock_guard<std::mutex> lock(status->Lock);
        status->Caption = "Adding the track to " + task.Request.Output;
        status->Progress.clear();
    }
    task.Request.Cancelled = [] { return Interrupted().load(); };
    // Only lines that carry progress change the status; every other line is dropped.
    task.Request.OnLine = [status](const std::string& line)
    {
        const std::string progress = ProgressOf(line);
        if (progress.empty())
            return;
        std::lock_guard<std::mutex> lock(status->Lock);
        status->Progress = progress;
    };
    StartFilmCopyThread(task.Request, task.Thread, task.Result, task.Done);
}

// The copy's choices as the command line gives them.
TFilmOptions FilmOptionsFor(const TCliOptions& options)
{
    TFilmOptions filmOptions;
    filmOptions.Codec = options.TrackCodec;
    filmOptions.Container = options.FilmFormat;
    // An AudioStream that was not given (negative) becomes stream 0.
    filmOptions.AudioStream = options.AudioStream >= 0 ? options.AudioStream : 0;
    filmOptions.TrackTitle =
        options.HasTrackTitle ? options.TrackTitle : DefaultFilmTrackTitle(options.Mode, CurrentSofaFile);
    filmOptions.OpusBitrate = options.OpusBitrate;
    return filmOptions;
}

// Reads the film, tells what the copy leaves out (before anything is written) and reserves the
// WAV of its conversion. Main thread.
TFilmDecision DecideFilm(const TCliOptions& options, const std::vector<TPlannedFilm>& films, size_t i,
                         const std::string& ffprobe, TFilmSteps& steps)
{
    TFilmDecision decision;
    const TPlannedFilm& film = films[i];
    const std::string tag = "[" + std::to_string(i + 1) + "] ";
    TFilmSource source;
    try
    {
        // Only EFilmError is caught here; any other exception goes to the caller.
        source = ProbeFilmSource(ffprobe, film.Input);
    }
    catch (const EFilmError& e)
    {
        // Only in a batch of several does a DVD part that is not a folder fall back to audio only;
        // a single input fails with the probe's error.
        if (films.size() > 1 && IsDvdSource(film.Input) && !DirectoryExists(film.Input))
        {
            std::cerr << tag << film.Input << " is part of a DVD: converted as without --add-to-film\n";
            decision.AudioOnly = true;
            return decision;
        }
        decision.Error = e.what();
        return decision;
    }
    const TFilmOptions filmOptions = FilmOptionsFor(options);
    // A single input without video goes on to CheckFilmRequest, which decides for it.
    if (!source.HasVideo() && films.size() > 1)
    {
        std::cerr << tag << film.Input << " has no video stream: converted as without --add-to-film\n";
        decision.AudioOnly = true;
        return decision;
    }
    const TFilmCheck check = CheckFilmRequest(source, filmOptions);
    if (!check.Refusal.empty())
    {
        decision.Error = check.Refusal;
        return decision;
    }
    // Warnings are printed before anything is written, one line each, tagged with the input's
    // number.
    for (const std::string& warning : check.Warnings)
        std::cerr << tag << film.FilmOutput << ": " << warning << "\n";
    decision.AudioStream = filmOptions.AudioStream;
    TFilmRequest request;
    request.Source = film.Input;
    request.Output = film.FilmOutput;
    request.Options = filmOptions;
    request.FFmpeg = FFmpegPath;
    request.FFprobe = ffprobe;
    if (!options.DescribedRoad)
    {
        // The copy runs beside the conversion's second pass, which feeds it the track.
        request.Cancelled = [] { return Interrupted().load(); };
        // On the streamed road no WAV is reserved and no task is prepared; the feed carries the
        // request.
        decision.Feed = std::make_shared<TFilmTrackFeed>(request);
        return decision;
    }
    // ReserveWav fills decision.Error when it fails, and the request is stored only for a reserved
    // WAV.
    decision.Wav = steps.ReserveWav(i, film.FilmOutput, decision.Error);
    if (!decision.Wav.empty())
        steps.Prepare(i, request);
    return decision;
}

} // namespace sonvexa
