// What the windows and the headless converter need of the conversion engine: the kind of job, its
// settings, the one way to start it, the count of running jobs and the words for an error code.
// The job itself is declared in convert/ConversionJob.h, for the engine and its tests.
// Threads: StartConversionJob, SetStreamJobSlots and RunningJobs belong to the host's main thread;
// the name functions and ErrorCodeText are pure and may be called from any thread.
#pragma once

#include "convert/JobHost.h"
#include "convert/LevelSettings.h"
#include "convert/TrackSink.h"
#include "dsp/HrtfSet.h"
#include "sources/MediaProbe.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace sonvexa
{

// The job kinds; the numbers are the desktop program's old mode values.
enum class EConvertMode
{
    Speaker = 0,
    Headphone = 1,
    Sofa = 2
};

// Everything a job takes over at its start; later changes of the program's settings do not
// reach a running job.
struct TJobSettings
{
    explicit TJobSettings(THrtfSet set) : HRTF(std::move(set)) {}

    THrtfSet HRTF;
    Mp3TagRecord Tags;
    std::string Quality;         // the encoder preset word, or the opus bit rate
    bool ForceRate44100 = false; // decode at 44100 Hz whatever the source's rate
    bool DeleteWavAfterEncoding = false;
    std::string SofaFile;         // the sofalizer's SOFA file (sofalizer jobs)
    std::string SofaRadius = "1"; // normalised text
    std::string SofaType = "freq";
    // The streamed road (ffmpeg decodes into a pipe, no decoded file is written); false takes the
    // stage-by-stage source, which writes the decoded float WAV first and reads it back. Both give
    // the same bytes.
    bool StreamedRoad = true;
    // The ffmpeg executable the job runs; empty: the one found beside the program.
    std::string FFmpegPath;
    // Keep a result whose decoded audio ended well before the length the source announces.
    bool AcceptShort = false;
    // The source's audio stream to convert (0-based, as ffmpeg's "0:a:N"); -1: the one ffmpeg picks.
    int AudioStream = -1;
    // The result's level: peak normalisation unless asked otherwise (convert/LevelSettings.h).
    TLevelSettings Level;
    // Streamed road only: the finished WAV stream goes to this taker instead of a file, and the
    // job's result is the taker's (it stands under the job's output name when made).
    std::shared_ptr<TTrackSink> TrackSink;
    // Key of the dither's random stream; 0 (the default) takes a fresh key for every WAV. A fixed
    // key makes results repeatable, so two ways of converting can be compared byte for byte.
    std::uint64_t DitherKey = 0;
};

// Number of jobs constructed and not yet finished. Host main thread only.
extern std::int32_t RunningJobs;

// Main thread. Makes a job of `mode` for `source` -> `output` and starts its thread; the job
// deletes itself when it ends. Returns its job number. Throws EJobThreadError (a
// std::runtime_error) when no thread can be made; the job is then undone.
std::int32_t StartConversionJob(TJobHost& host, EConvertMode mode, const std::string& source,
                                const std::string& output, const TJobSettings& settings);

// How many jobs the host lets run at once (default 1). All jobs share a memory bound for their
// rendered floats; each keeps at most its share of it, so one job's spill never
// takes another's. Main thread, before starting the jobs.
void SetStreamJobSlots(int slots);

// Words for a job's error code, for the log window and the headless converter. Never empty.
std::string ErrorCodeText(std::int32_t code);

// Names (any thread, pure).
// True when the extension is one of the twenty-eight accepted input types (ASCII case ignored).
bool IsSupportedInput(const std::string& FileName);
// "song.flac" -> "song_HP.flac"; a base already ending in "_HP" (any case) is returned unchanged.
std::string AddHPSuffix(const std::string& FileName);
// The same with "_Sofa".
std::string AddSofaSuffix(const std::string& FileName);

} // namespace sonvexa
