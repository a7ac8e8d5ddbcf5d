// What the windows and the headless converter need of the conversion engine: the kind of job, its
// settings, the one way to start it, the count of running jobs and the words for an error code.
// The stages' declarations stay in convert/ConvertThread.h, for the engine and its tests.
#pragma once

#include "convert/JobHost.h"
#include "dsp/filter.h"
#include "sources/mediaprobe.h"

#include <cstdint>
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
    explicit TJobSettings(THRTFClass set) : HRTF(std::move(set)) {}

    THRTFClass HRTF;
    Mp3TagRecord Tags;
    std::string Quality;         // the encoder preset word, or the opus bit rate
    bool ForceRate44100 = false; // decode at 44100 Hz whatever the source's rate
    bool DeleteWavAfterEncoding = false;
    std::string SofaFile;         // the sofalizer's SOFA file (sofalizer jobs)
    std::string SofaRadius = "1"; // normalised text
    std::string SofaType = "freq";
    // The headless converter's streamed road (decoding into a pipe, no temporary files stage
    // after stage) instead of the stage-by-stage one.
    bool StreamedRoad = false;
};

// Number of jobs constructed and not yet finished. Host main thread only.
extern std::int32_t RunningJobs;

// Main thread. Makes a job of `mode` for `source` -> `output` and starts its thread; the job
// deletes itself when it ends. Returns its job number. Throws EJobThreadError (a
// std::runtime_error) when no thread can be made; the job is then undone.
std::int32_t StartConversionJob(TJobHost& host, EConvertMode mode, const std::string& source,
                                const std::string& output, const TJobSettings& settings);

// Words for a job's error code, for the log window and the headless converter. Never empty.
std::string ErrorCodeText(std::int32_t code);

// Names (any thread, pure).
// True when the extension is one of the twenty accepted input types (ASCII case ignored).
bool IsSupportedInput(const std::string& FileName);
// "song.flac" -> "song_HP.flac"; a base already ending in "_HP" (any case) is returned unchanged.
std::string AddHPSuffix(const std::string& FileName);
// The same with "_Sofa".
std::string AddSofaSuffix(const std::string& FileName);

} // namespace sonvexa
