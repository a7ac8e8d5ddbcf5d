// The batch planner shared by the desktop program's driver and sonvexa-convert: from the inputs,
// the mode and the chosen output, every file's output name, its intermediate WAV, or why it must
// not start. Only existence and permission tests are made; nothing is written. Any thread; nothing
// throws; refusals are returned as text in the plan, which the caller owns.
#pragma once

#include "convert/StartJob.h"

#include <string>
#include <vector>

namespace sonvexa
{

struct TBatchRequest
{
    std::vector<std::string> Inputs;
    EConvertMode Mode = EConvertMode::Headphone;
    // The chosen output. Empty: beside each input, as ".flac". A file name: its folder and
    // extension count, each input keeps its own name (one input: that name itself). An existing
    // folder with several inputs: there, as ".flac".
    std::string Output;
    // One input with an output name: that name exactly, without the mode's suffix (the headless
    // converter's -o); the desktop program adds the suffix.
    bool ExactSingleOutput = false;
};

struct TPlannedFile
{
    std::string Input;    // as given
    std::string Output;   // the result's name ("" when refused before a name was made)
    std::string WavName;  // the intermediate (or resulting) WAV: the output with ".wav"
    bool Renamed = false; // got "_2", "_3", ... to keep apart from an earlier output of the batch
    std::string Refusal;  // non-empty: this file must not start, and why
};

// The texts of the refusals that do not name a file.
inline const char* const UnsupportedOutputRefusal = "Unsupported output filename, filename with point?";
inline const char* const MissingInputRefusal = "missing or unreadable input";
inline const char* const NoAudioRefusal = "No supported audio available";

// One entry per input, in order. Refusals: an output extension other than wav, flac, mp3 or opus;
// a missing or unreadable input; and those of RefuseJobBeforeStart (folder missing or not
// writable, result or intermediate WAV replacing the source, intermediate WAV replacing an
// unrelated file). Whether a file has usable audio is found out by the caller's probe just before
// its job starts (NoAudioRefusal), so that running jobs are served meanwhile.
std::vector<TPlannedFile> PlanBatch(const TBatchRequest& request);

} // namespace sonvexa
