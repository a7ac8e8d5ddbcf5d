// sonvexa-convert: the headless batch converter. The same jobs and rules as the desktop program's
// batch driver, run from a terminal or a script. The main thread is the job host's main thread:
// it starts jobs within the limit, runs their synchronised calls and draws the progress.
#include "SonvexaVersion.h"
#include "cli/CliOptions.h"
#include "cli/ConverterState.h"
#include "cli/Extract.h"
#include "cli/FilmSteps.h"
#include "cli/Progress.h"
#include "convert/AddToFilm.h"
#include "convert/BatchPlan.h"
#include "convert/Level.h"
#include "convert/MeasureFile.h"
#include "convert/SimpleJobHost.h"
#include "convert/StartJob.h"
#include "dsp/HrtfSet.h"
#include "platform/FileStream.h"
#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/MediaProbe.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sonvexa;

namespace
{

void OnInterrupt(int)
{
    Interrupted().store(true);
}

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

int ProbeFiles(const TCliOptions& options)
{
    int status = 0;
    bool first = true;
    for (const std::string& file : options.Inputs)
    {
        if (!first)
            std::cout << "\n";
        first = false;
        const std::string path = AbsolutePath(file);
        if (!FileExists(path) || access(path.c_str(), R_OK) != 0)
        {
            std::cerr << "sonvexa-convert: cannot read \"" << file << "\"\n";
            std::cout << "file: " << file << "\nusable: no\n";
            status = 1;
            continue;
        }
        Mp3TagRecord info;
        bool usable = false;
        try
        {
            usable = ProbeMediaFile(path, info, false, false);
        }
        catch (const std::exception& e)
        {
            std::cerr << "sonvexa-convert: " << e.what() << "\n";
            status = 1;
        }
        std::cout << "file: " << file << "\n"
                  << "usable: " << YesNo(usable) << "\n"
                  << "channels: " << info.Channels << "\n"
                  << "lfe: " << info.LFE << "\n"
                  << "samplerate: " << info.SampleRate << "\n"
                  << (LayoutRefusal(info).empty() ? std::string() : "refused: " + LayoutRefusal(info) + "\n")
                  << "multiple: " << YesNo(info.MultipleAudio) << "\n"
                  << "title: " << info.Title << "\n"
                  << "artist: " << info.Artist << "\n"
                  << "album: " << info.Album << "\n"
                  << "year: " << info.Year << "\n"
                  << "genre: " << info.Genre << "\n";
    }
    return status;
}

// --measure-only: each file's loudness line, or why it cannot be measured.
int MeasureFiles(const TCliOptions& options)
{
    int status = 0;
    for (const std::string& file : options.Inputs)
    {
        TLoudnessResult result;
        std::string error;
        const std::string path = AbsolutePath(file);
        if (!FileExists(path) || access(path.c_str(), R_OK) != 0)
            error = "cannot read it";
        else if (MeasureFileLoudness(FFmpegPath, path, result, error, [] { return Interrupted().load(); }))
        {
            std::cout << file << ": " << LoudnessLine(result) << "\n";
            continue;
        }
        std::cout << file << ": cannot be measured: " << error << "\n";
        status = 1;
    }
    return status;
}

// The parameter set: the one named on the command line (an error when it cannot be read), else
// default.hrtf in the home directory (the built-in set when that one fails), else the built-in set.
bool LoadHRTF(const TCliOptions& options, THrtfSet& hrtf, std::string& error)
{
    if (!options.HrtfFile.empty())
    {
        if (!FileExists(options.HrtfFile))
        {
            error = "HRTF file \"" + options.HrtfFile + "\" not found";
            return false;
        }
        try
        {
            const std::vector<std::string> lines = LoadTextLines(options.HrtfFile);
            if (lines.empty() || lines[0] != HRTFFileHeader)
            {
                error = "\"" + options.HrtfFile + "\" is not an HRTF file";
                return false;
            }
            hrtf = THrtfSet::CreateFromFile(options.HrtfFile);
        }
        catch (const std::exception& e)
        {
            error = "HRTF file \"" + options.HrtfFile + "\": " + e.what();
            return false;
        }
        return true;
    }
    const std::string home = HomeDirectory() + "default.hrtf";
    try
    {
        hrtf = THrtfSet::CreateFromFile(FileExists(home) ? home : std::string());
    }
    catch (const std::exception& e)
    {
        std::cerr << "sonvexa-convert: " << home << ": " << e.what() << "; using the built-in HRTF\n";
        hrtf = THrtfSet::CreateFromFile(std::string());
    }
    return true;
}

// The tags given on the command line replace the probed ones.
void ApplyTagOptions(const TCliOptions& options, Mp3TagRecord& info)
{
    if (options.HasTitle)
        info.Title = options.Title;
    if (options.HasArtist)
        info.Artist = options.Artist;
    if (options.HasAlbum)
        info.Album = options.Album;
    if (options.HasYear)
        info.Year = options.Year;
}

// The headless host; tells the film steps when a conversion has ended.
class TConverterHost : public TSimpleJobHost
{
public:
    std::function<void(const TJobOutcome&)> OnFinished;
    void JobFinished(const TJobOutcome& outcome) override
    {
        // The file each result is as it is published, so the report can tell when another
        // writer of the same name replaced it afterwards.
        struct stat info;
        if (outcome.ResultMade && ::stat(outcome.OutputName.c_str(), &info) == 0)
            Published[outcome.OutputName] = {info.st_dev, info.st_ino};
        if (OnFinished)
            OnFinished(outcome);
    }
    // True when `output` is no longer the file this run's job published under that name.
    bool ReplacedSince(const std::string& output) const
    {
        const auto found = Published.find(AbsolutePath(output));
        struct stat info;
        return found != Published.end() && ::stat(found->first.c_str(), &info) == 0 &&
               std::make_pair(info.st_dev, info.st_ino) != found->second;
    }

private:
    std::map<std::string, std::pair<dev_t, ino_t>> Published;
};

// Serves the jobs until every one has ended; an interrupt presses Break in every job's window.
void ServeUntilAllEnded(TSimpleJobHost& host, std::vector<bool>& running,
                        const std::vector<std::shared_ptr<TRecordingLog>>& logs,
                        const std::vector<TPlannedJob>& plan, TProgress& progress, TFilmSteps& films)
{
    bool breakSent = false;
    while (host.ActiveJobs() > 0 || films.Busy())
    {
        films.Collect(running);
        if (host.ActiveJobs() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // only film copies run
        if (Interrupted().load() && !breakSent)
        {
            for (const auto& log : host.Logs())
                log->PressBreak();
            breakSent = true;
        }
        host.RunFor(100);
        for (size_t i = 0; i < plan.size(); ++i)
            if (running[i] && logs[i] && !logs[i]->Exists() && !films.Running(i))
                running[i] = false;
        progress.Draw(running, plan);
    }
    films.Collect(running);
    progress.Finish();
}

// One line per planned job on standard output: what was written, or why it failed. The number of
// failures.
int ReportResults(const std::vector<TPlannedJob>& plan, const std::vector<std::string>& failure,
                  const std::vector<bool>& created, std::vector<TJobStatus>& statuses,
                  const TConverterHost& host)
{
    int failed = 0;
    for (size_t i = 0; i < plan.size(); ++i)
    {
        const TPlannedJob& job = plan[i];
        std::string error = failure[i];
        if (error.empty() && !created[i])
            error = "not started (interrupted)";
        if (error.empty())
        {
            std::lock_guard<std::mutex> lock(statuses[i].Lock);
            error = statuses[i].Error;
        }
        // Every job that ends without its result posts why; one that posted nothing finished,
        // also when an interrupt came after it.
        if (error.empty() && !FileExists(job.Output))
            error = Interrupted().load() ? "interrupted" : "no result was written";
        if (error.empty() && host.ReplacedSince(job.Output))
            error = "its result " + job.Output +
                    " was replaced by another writer of that name after it was written";
        if (error.empty())
        {
            std::cout << job.Input << " -> " << job.Output;
            if (Interrupted().load())
                std::cout << " (finished before the interrupt)";
            if (job.Renamed)
                std::cout << " (renamed: another input of this batch has the same output name)";
            std::cout << "\n";
            std::lock_guard<std::mutex> lock(statuses[i].Lock);
            if (!statuses[i].Loudness.empty())
                std::cout << "  " << statuses[i].Loudness << "\n";
        }
        else
        {
            ++failed;
            std::cout << job.Input << ": failed: " << error << "\n";
        }
    }
    return failed;
}

void ReportPeakMemory()
{
    if (std::getenv("SONVEXA_REPORT_RSS") == nullptr)
        return;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cerr << "peak-rss-kib:" << usage.ru_maxrss << "\n";
}

// What one run keeps while it plans, starts and serves its jobs (main thread). The vectors are
// sized once the plan is known; the film steps, the progress line and the host refer to them.
struct TBatchRun
{
    TCliOptions Options;
    std::vector<TPlannedFilm> Films;
    std::vector<TPlannedJob> Plan;
    std::string FFprobe;
    std::vector<TJobStatus> Statuses;
    std::vector<bool> Running;
    std::vector<bool> Created;
    std::vector<std::string> Failure;
    std::vector<std::shared_ptr<TRecordingLog>> Logs;
    int Limit = 1;
    size_t Creating = 0; // the job whose log window is being made
};

// The options, and the commands that end before any conversion (help, version, extraction,
// probe). -1 when the conversion goes on, else the exit code.
int HandleOptions(int argc, char* argv[], TCliOptions& options)
{
    const std::string parseError =
        ParseCliArguments(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!parseError.empty())
    {
        std::cerr << "sonvexa-convert: " << parseError << "\nTry 'sonvexa-convert --help'.\n";
        return 2;
    }
    if (options.Help)
    {
        std::cout << CliUsage();
        return 0;
    }
    if (options.Version)
    {
        std::cout << "sonvexa-convert " << SonvexaVersion << "\n";
        return 0;
    }
    if (IsExtractionCommand(options))
        return RunExtractionCommand(options);
    FFmpegPath = FindFFmpeg();
    if (FFmpegPath.empty())
    {
        std::cerr << "sonvexa-convert: ffmpeg not found beside the program (expected " << ProgramDirectory()
                  << "ffmpeg)\n";
        return 2;
    }
    if (options.Probe)
        return ProbeFiles(options);
    if (options.MeasureOnly)
    {
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        return MeasureFiles(options);
    }
    return -1;
}

// The HRTF set and the sofalizer's settings; false (reason printed) when the set cannot be read.
bool LoadConversionSettings(const TCliOptions& options, THrtfSet& hrtf)
{
    std::string hrtfError;
    if (!LoadHRTF(options, hrtf, hrtfError))
    {
        std::cerr << "sonvexa-convert: " << hrtfError << "\n";
        return false;
    }
    if (options.Mode == ConvertModeSofa)
    {
        CurrentSofaFile = AbsolutePath(options.SofaFile);
        CurrentSofaRadius = options.SofaRadius;
        CurrentSofaType = options.SofaType;
    }
    return true;
}

// The outputs of every input; false (reason printed) when a film is asked for without ffprobe.
bool PlanRun(TBatchRun& run)
{
    if (run.Options.AddToFilm)
    {
        run.Films = PlanFilmOutputs(run.Options);
        for (const TPlannedFilm& film : run.Films)
            run.Plan.push_back({film.Input, film.FilmOutput, false, film.Error});
    }
    else
        run.Plan = PlanOutputs(run.Options);
    run.FFprobe = FindFFprobe();
    if (run.Options.AddToFilm && run.FFprobe.empty())
    {
        std::cerr << "sonvexa-convert: ffprobe not found beside the program (expected " << ProgramDirectory()
                  << "ffprobe)\n";
        return false;
    }
    const size_t count = run.Plan.size();
    run.Statuses = std::vector<TJobStatus>(count); // each holds a mutex: made once, in place
    run.Running.assign(count, false);
    run.Created.assign(count, false);
    run.Failure.resize(count);
    run.Logs.resize(count);
    run.Limit = JobLimit(run.Options.MaxJobs, ConfiguredProcessors());
    return true;
}

void SetUpHost(TConverterHost& host, TBatchRun& run, TFilmSteps& filmSteps)
{
    // Settle pauses only serve a window the user watches; the retries stay as they are.
    host.Timing.SettleBeforeCloseMs = 0;
    host.Timing.SettleAfterCloseMs = 0;
    host.Timing.PauseBeforeEncodeMs = 0;
    host.OnLogCreated = [&run](TRecordingLog& log)
    { FollowJobLog(log, &run.Statuses[run.Creating], "[" + std::to_string(run.Creating + 1) + "] "); };
    host.OnFinished = [&filmSteps](const TJobOutcome& outcome) { filmSteps.ConversionEnded(outcome); };
    SetStreamJobSlots(run.Limit);
}

// Waits for a free slot, serving the running jobs meanwhile; false when interrupted.
bool WaitForSlot(TBatchRun& run, TConverterHost& host, TFilmSteps& filmSteps, TProgress& progress)
{
    while (RunningJobs + filmSteps.Count() >= run.Limit && !Interrupted().load())
    {
        filmSteps.Collect(run.Running);
        if (host.ActiveJobs() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host.RunFor(100);
        progress.Draw(run.Running, run.Plan);
    }
    return !Interrupted().load();
}

// The output of job `i` and the audio stream it converts (a film's hidden WAV, or the audio-only
// result of a film without video); false (failure noted) when the job is not started.
bool ChooseJobOutput(TBatchRun& run, size_t i, TFilmSteps& filmSteps, std::string& output, int& audioStream,
                     std::shared_ptr<TTrackSink>& sink)
{
    output = run.Plan[i].Output;
    audioStream = run.Options.AudioStream;
    if (!run.Options.AddToFilm)
        return true;
    const TFilmDecision decision = DecideFilm(run.Options, run.Films, i, run.FFprobe, filmSteps);
    if (!decision.Error.empty())
    {
        run.Failure[i] = decision.Error;
        return false;
    }
    if (!decision.AudioOnly)
    {
        output = decision.Feed ? run.Films[i].FilmOutput : decision.Wav;
        sink = decision.Feed;
        audioStream = decision.AudioStream;
        return true;
    }
    run.Plan[i] = run.Films[i].AudioOnly;
    run.Failure[i] = run.Plan[i].Error;
    output = run.Plan[i].Output;
    return run.Failure[i].empty();
}

enum class EProbed
{
    Usable,
    Skipped,
    Interrupted
};

EProbed ProbeJobSource(TBatchRun& run, size_t i, TConverterHost& host, Mp3TagRecord& info)
{
    bool usable = false;
    try
    {
        // The running jobs' synchronised calls are served while ffmpeg probes, or they would
        // stand still for the whole probe.
        // An interrupt stops the probe too: leaving the pump ends its ffmpeg.
        usable = ProbeMediaFile(run.Plan[i].Input, info, false, true,
                                [&host]
                                {
                                    host.RunFor(0);
                                    if (Interrupted().load())
                                        throw std::runtime_error("interrupted");
                                });
    }
    catch (const std::exception& e)
    {
        run.Failure[i] = e.what();
        return EProbed::Skipped;
    }
    if (Interrupted().load())
        return EProbed::Interrupted;
    if (usable)
        return EProbed::Usable;
    // A layout of seven or more channels that is not converted is named; else the usual words.
    run.Failure[i] = LayoutRefusal(info).empty() ? std::string(NoAudioRefusal) : LayoutRefusal(info);
    return EProbed::Skipped;
}

void StartJob(TBatchRun& run, size_t i, const THrtfSet& hrtf, TConverterHost& host, Mp3TagRecord info,
              const std::string& output, int audioStream, const std::shared_ptr<TTrackSink>& sink)
{
    const TCliOptions& options = run.Options;
    ApplyTagOptions(options, info);
    info.Comment = CommentForMode(options.Mode);
    const std::string ext = LowerAscii(ExtractFileExt(output));
    run.Creating = i;
    try
    {
        TJobSettings settings(hrtf);
        settings.Tags = info;
        settings.Quality = ext == ".opus" ? options.OpusBitrate : options.Preset;
        settings.ForceRate44100 = options.Force44100;
        settings.DeleteWavAfterEncoding = !options.KeepWav;
        settings.SofaFile = CurrentSofaFile;
        settings.SofaRadius = CurrentSofaRadius;
        settings.SofaType = CurrentSofaType;
        settings.StreamedRoad = !options.DescribedRoad;
        settings.FFmpegPath = FFmpegPath;
        settings.AcceptShort = options.AcceptShort;
        settings.AudioStream = audioStream;
        settings.TrackSink = sink;
        settings.Level = options.Level;
        StartConversionJob(host, options.Mode, run.Plan[i].Input, output, settings);
    }
    catch (const std::exception& e)
    {
        run.Failure[i] = e.what();
        return;
    }
    run.Created[i] = true;
    run.Running[i] = true;
    run.Logs[i] = host.Logs().back();
}

// Starts every planned job as slots come free, until all are started or an interrupt comes.
void StartJobs(TBatchRun& run, const THrtfSet& hrtf, TConverterHost& host, TFilmSteps& filmSteps,
               TProgress& progress)
{
    for (size_t i = 0; i < run.Plan.size() && !Interrupted().load(); ++i)
    {
        if (!run.Plan[i].Error.empty())
        {
            run.Failure[i] = run.Plan[i].Error;
            continue;
        }
        if (!WaitForSlot(run, host, filmSteps, progress))
            break;
        std::string output;
        int audioStream = -1;
        std::shared_ptr<TTrackSink> sink;
        if (!ChooseJobOutput(run, i, filmSteps, output, audioStream, sink))
            continue;
        Mp3TagRecord info;
        const EProbed probed = ProbeJobSource(run, i, host, info);
        if (probed == EProbed::Interrupted)
            break;
        if (probed == EProbed::Usable)
            StartJob(run, i, hrtf, host, info, output, audioStream, sink);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    TBatchRun run;
    const int early = HandleOptions(argc, argv, run.Options);
    if (early >= 0)
        return early;
    THrtfSet hrtf = THrtfSet::CreateFromFile(std::string());
    if (!LoadConversionSettings(run.Options, hrtf) || !PlanRun(run))
        return 2;
    // What killed runs left in the temporary folder (only files of dead processes); a result
    // folder is swept when a part file is made there.
    RemoveLeftovers(TempDirectory());
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    TConverterHost host;
    TFilmSteps filmSteps(run.Statuses, run.Failure);
    SetUpHost(host, run, filmSteps);
    TProgress progress(run.Statuses);
    StartJobs(run, hrtf, host, filmSteps, progress);
    ServeUntilAllEnded(host, run.Running, run.Logs, run.Plan, progress, filmSteps);
    const int failed = ReportResults(run.Plan, run.Failure, run.Created, run.Statuses, host);
    ReportPeakMemory();
    return failed == 0 ? 0 : 1;
}
