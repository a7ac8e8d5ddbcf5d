// The rules both programs keep for a batch of conversions: the modes' names, comments and
// suffixes, how many jobs run at once, output names that do not collide, the sofalizer radius as
// the jobs get it, and the cheap refusals made before a job starts. Plain functions without state
// (TBatchOutputNames keeps the names of one batch), safe on any thread; they throw nothing beyond
// std::bad_alloc, and a refusal is returned as text ("" when the job may start).
#pragma once

#include "convert/StartJob.h"

#include <optional>
#include <set>
#include <string>

namespace sonvexa
{

// What ConvertButtonClick is asked to do: the job class, the suffix and the comment tag.
constexpr EConvertMode ConvertModeSpeaker = EConvertMode::Speaker;
constexpr EConvertMode ConvertModeHeadphone = EConvertMode::Headphone;
constexpr EConvertMode ConvertModeSofa = EConvertMode::Sofa;

// MaxJobs from the "multi" option: the integer clamped to 1..8; absent or not an integer gives 0
// (automatic).
int MaxJobsFromOption(const std::optional<std::string>& multi);

// Jobs that may run at once: MaxJobs, or for 0 the configured processors minus 2, at least 1.
int JobLimit(int maxJobs, int processors);

// The sofalizer radius as the jobs get it: the text as a 32-bit float, below 1e-20 raised to
// 1e-20, above 3 lowered to 3, not a number taken as 1; back to text in general format.
std::string NormaliseSofaRadius(const std::string& text);

// The comment tag of each mode, kept letter for letter.
std::string CommentForMode(EConvertMode mode);

// The output-name suffix of a mode: "_HP" for headphones, "_Sofa" for the sofalizer, none for
// speakers (added before the extension unless the name already ends in it).
std::string ApplyModeSuffix(EConvertMode mode, const std::string& fileName);

// The output extensions a conversion can deliver: ".mp3", ".flac", ".opus", ".wav" (any case).
bool IsSupportedOutputExt(const std::string& ext);

// Output name of one file of a batch of several: the file's name without directory, its
// extension replaced by `outExt`, in `outDir` (without trailing '/'), with the mode's suffix.
std::string BatchOutputName(const std::string& file, const std::string& outDir, const std::string& outExt,
                            EConvertMode mode);

// Keeps the outputs of one batch apart: two files that would get the same output name (a.dts and
// a.ac3 in headphone mode) would overwrite each other and write the same WAV at the same time, so
// a later one gets "_2", "_3", ... before its extension.
class TBatchOutputNames
{
public:
    std::string Reserve(const std::string& outputName);

private:
    std::set<std::string> Used;
};

// Cheap checks before a conversion starts, the same the headless converter makes. Each returns
// why the job must not start, or "" when it may. Only existence and permission tests are made.
// `input` -> `output`: the output folder exists and can be written; the result would not replace
// the source; for an encoded result the intermediate WAV (the output with ".wav") would neither
// be the source nor overwrite (and later delete) an unrelated existing file.
std::string RefuseJobBeforeStart(const std::string& input, const std::string& output);

} // namespace sonvexa
