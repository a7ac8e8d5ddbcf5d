// The main window's decisions that need no display: reading the command line, what the save
// dialog offers, the job limit, the sofalizer radius text, and the output names of a batch.
// Plain functions, safe on any thread; the windows call them on the GUI thread.
#pragma once

#include "convert/StartJob.h"
#include "dsp/HrtfSet.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvexa
{

// What ConvertButtonClick is asked to do: the job class, the suffix and the comment tag.
constexpr EConvertMode ConvertModeSpeaker = EConvertMode::Speaker;
constexpr EConvertMode ConvertModeHeadphone = EConvertMode::Headphone;
constexpr EConvertMode ConvertModeSofa = EConvertMode::Sofa;

// The four start-up options; each is present (with a value, possibly empty) or absent.
struct TCommandLineOptions
{
    std::optional<std::string> Format; // -f VALUE / --format=VALUE
    std::optional<std::string> Multi;  // -m VALUE / --multi=VALUE
    std::optional<std::string> Sofa;   // -s VALUE / --sofa=VALUE
    std::optional<std::string> Hrtf;   // -r VALUE / --hrtf=VALUE
    // Flags of our own, without a value.
    bool DescribedRoad = false; // --described-road: temporary files stage after stage
    bool AcceptShort = false;   // --accept-short: keep results of sources that end early
    // The files to convert (from a file manager's "Open With", or typed), in the given order.
    std::vector<std::string> Files;
};

// `args` are the arguments after the program name. Short options take the next argument as their
// value (a short option at the very end has an empty value); long options carry it after "=".
// A long option of the four written without "=" carries no value; an argument after it that does
// not start with '-' is taken for its misplaced value and is neither a value nor a file.
// Every other argument that does not start with '-' is a file, and so is everything after "--".
// Unknown options are ignored; a later occurrence of an option wins.
TCommandLineOptions ParseCommandLine(const std::vector<std::string>& args);

// SaveDialog2's filter, kept letter for letter.
inline const char* const SaveDialog2Filter = "wav|*.wav|mp3|*.mp3|flac|*.flac|opus|*.opus";

// Default extension (without dot) and filter index (counted from 1) of SaveDialog2.
struct TSaveFormat
{
    std::string DefaultExt;
    int FilterIndex;
};

// "wav", "mp3", "opus" (any letter case) choose their own entry; anything else, or no option,
// leaves flac (index 3).
TSaveFormat SaveFormatForOption(const std::optional<std::string>& format);

// MaxJobs from the "multi" option: the integer clamped to 1..8; absent or not an integer gives 0
// (automatic).
int MaxJobsFromOption(const std::optional<std::string>& multi);

// True when `path` has the extension `ext` (letter case ignored) and names an existing file.
bool IsUsableOptionFile(const std::string& path, const std::string& ext);

// Jobs that may run at once: MaxJobs, or for 0 the configured processors minus 2, at least 1.
int JobLimit(int maxJobs, int processors);

// The sofalizer radius as the jobs get it: the text as a 32-bit float, below 1e-20 raised to
// 1e-20, above 3 lowered to 3, not a number taken as 1; back to the shortest text that reads as
// the same 32-bit float ("1e-20", "0.1", "3").
std::string NormaliseSofaRadius(const std::string& text);

// The HRTF set in the file at `path`, or the built-in set when the file cannot be used; then
// `problem` says why, names the file and that the built-in set is in use ("" after a good load).
// A file that cannot be read or is no .hrtf file falls back as well as one that raises while
// loading. Never throws for a file's content.
THrtfSet LoadHrtfOrBuiltIn(const std::string& path, std::string& problem);

// The comment tag of each mode, kept letter for letter.
std::string CommentForMode(EConvertMode mode);

// The output-name suffix of a mode: "_HP" for headphones, "_Sofa" for the sofalizer, none for
// speakers (added before the extension unless the name already ends in it).
std::string ApplyModeSuffix(EConvertMode mode, const std::string& fileName);

// The output extensions a conversion can deliver: ".mp3", ".flac", ".opus", ".wav" (any case).
bool IsSupportedOutputExt(const std::string& ext);

// What SaveDialog2 proposes for the chosen inputs: its directory (with trailing '/') when the
// dialog has none yet, and the file name without directory and extension (one file) or
// "AutoCreatedFilename" (several files).
struct TSaveProposal
{
    std::string Directory;
    std::string FileName;
};
TSaveProposal ProposeOutputName(const std::vector<std::string>& files, EConvertMode mode);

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
// The sofalizer's SOFA file exists.
std::string RefuseSofaFile(const std::string& sofaPath);

// Why a job did not deliver its result, in words, or "" when it did. A job that failed on its
// own and whose Break was also pressed is named by its real cause, with the Break mentioned.
struct TJobOutcome;
std::string JobFailureText(const TJobOutcome& outcome);

// Files handed to the program from outside (command line, a drop): those that can be converted,
// made absolute, and one line per file that cannot ("NAME: does not exist", ...), in order.
struct TGivenFiles
{
    std::vector<std::string> Accepted;
    std::vector<std::string> Refused;
};
// `supported` tells whether a name has an accepted input type (IsSupportedInput by default).
TGivenFiles SortGivenFiles(const std::vector<std::string>& files,
                           bool (*supported)(const std::string&) = &IsSupportedInput);
// The one message that names the refused files; "" when there are none.
std::string RefusedFilesMessage(const TGivenFiles& given);

// The local files of a text/uri-list (a drop): "file:" URIs decoded to paths. A URI that is not a
// local file is returned as it stands, so that it is refused by name. Comment lines are skipped.
std::vector<std::string> FilesFromUriList(const std::string& uriList);

// Why a file of a batch was skipped after its probe found no convertible audio (`channels` as the
// probe left it: below 1 when no audio stream was found).
std::string SkipReason(int channels);

// When the user's own Break ended a job: "stopped by Break; " and the finished WAV that was kept
// (`keptWav`) or that no result was kept. "" when the job was not stopped by Break alone (it
// succeeded, or failed for a cause of its own).
std::string BreakConfirmation(const TJobOutcome& outcome, const std::string& keptWav);
// The finished WAV a stopped job left for a result of another type: the output's name with
// ".wav" when that file is there (a WAV in its place refuses the job before it starts, so one
// found afterwards is the job's own). "" when none.
std::string KeptWavOf(const std::string& outputName);

// The line at the bottom of the main window: "1 conversion running", "3 conversions running",
// "" when none is.
std::string RunningConversionsText(int runningJobs);

// The name a save dialog delivers: a typed name without extension gets the extension of the
// selected filter entry when that entry is one plain "*.ext" pattern, else `defaultExt`.
// `filter` is "caption|pattern|caption|pattern..."; `filterIndex` counts from 1.
std::string CompleteSaveName(const std::string& typedName, const std::string& filter, int filterIndex,
                             const std::string& defaultExt);

// One entry of a "caption|pattern|..." filter.
struct TFilterEntry
{
    std::string Caption;
    std::vector<std::string> Patterns; // "*.wav", ... split at ';'
};
std::vector<TFilterEntry> ParseDialogFilter(const std::string& filter);

} // namespace sonvexa
