// The main window's decisions that need no display: reading the command line, what the save
// dialog offers, the files handed over from outside, and the texts of a batch's end (the rules it
// shares with sonvexa-convert are in convert/BatchRules.h). Plain functions that throw nothing
// beyond std::bad_alloc and return values the caller owns; safe on any thread, called by the
// windows on the GUI thread.
#pragma once

#include "convert/BatchRules.h"
#include "convert/StartJob.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvexa
{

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

// True when `path` has the extension `ext` (letter case ignored) and names an existing file.
bool IsUsableOptionFile(const std::string& path, const std::string& ext);

// What SaveDialog2 proposes for the chosen inputs: its directory (with trailing '/') when the
// dialog has none yet, and the file name without directory and extension (one file) or
// "AutoCreatedFilename" (several files).
struct TSaveProposal
{
    std::string Directory;
    std::string FileName;
};
TSaveProposal ProposeOutputName(const std::vector<std::string>& files, EConvertMode mode);

// Cheap check before a sofalizer conversion starts: why it must not start, or "" when it may.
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


} // namespace sonvexa
