// Command line and output planning of sonvexa-convert, the headless batch converter. Pure
// functions over text: no files are touched except existence tests, no child is started. Any
// thread may call them (the converter calls them from its main thread before any job starts).
// Nothing throws: a bad command line comes back as the message to print. Results are values the
// caller owns.
#pragma once

#include "convert/BatchRules.h"
#include "convert/AddToFilm.h"
#include "convert/LevelSettings.h"

#include <string>
#include <vector>

namespace sonvexa
{

struct TCliOptions
{
    EConvertMode Mode = ConvertModeHeadphone;
    std::vector<std::string> Inputs;
    std::string Output;           // -o, empty when not given
    std::string SofaFile;         // --sofa
    std::string SofaRadius = "1"; // normalised text
    std::string SofaType = "freq";
    std::string HrtfFile; // -r/--hrtf
    int MaxJobs = 0;      // 0: automatic
    bool Force44100 = false;
    bool KeepWav = false;
    bool DescribedRoad = false; // temporary files stage after stage instead of the streamed road
    bool AcceptShort = false;   // keep results of sources that end well before their announced length
    std::string Preset = "standard";
    std::string OpusBitrate = "96000"; // normalised text
    bool HasTitle = false, HasArtist = false, HasAlbum = false, HasYear = false;
    std::string Title, Artist, Album, Year;
    bool Probe = false;       // --probe: only report what the probe finds
    bool MeasureOnly = false; // --measure-only: only print each file's loudness line
    // --loudness[=LUFS], --true-peak, --dialogue, --drc. The program writes gain tags always.
    TLevelSettings Level = []
    {
        TLevelSettings level;
        level.GainTags = true;
        return level;
    }();
    bool HasTruePeak = false;
    // Extraction jobs (cli/Extract.h): --list-tracks, --extract N (1-based; 0: not given) and
    // --dvd LOCATION (a drive, an image or a folder; empty: the first drive).
    bool ListTracks = false;
    int ExtractEntry = 0;
    bool Dvd = false;
    std::string DvdLocation;
    // --add-to-film: a copy of each film with the converted track added (convert/AddToFilm.h).
    bool AddToFilm = false;
    EFilmContainer FilmFormat = EFilmContainer::Matroska; // --film-format, else -o's extension
    bool HasFilmFormat = false;
    EFilmCodec TrackCodec = EFilmCodec::Opus; // --track-codec
    bool HasTrackCodec = false;
    std::string TrackTitle; // --track-title; empty: the mode's title
    bool HasTrackTitle = false;
    int AudioStream = -1; // --audio-stream N (0-based); -1: not given
    bool Help = false;
    bool Version = false; // --version: print the version and stop
};

// Parses argv[1..]. Returns an empty string on success, else the message to print (the caller
// exits non-zero). Options take their value in the next argument or after "=" for long forms;
// "--" ends the options (so an input may begin with '-').
std::string ParseCliArguments(const std::vector<std::string>& args, TCliOptions& options);

std::string CliUsage();

struct TPlannedJob
{
    std::string Input;
    std::string Output;
    bool Renamed = false; // got a "_2", "_3", ... to keep apart from an earlier output of the batch
    std::string Error;    // non-empty: this input cannot be converted (why)
};

// Output names for every input through the batch planner the desktop program uses (PlanBatch),
// with one difference: one input with -o gets that name exactly, without the mode's suffix.
// Without -o: beside each input, ".flac". A later input whose output equals an earlier one's gets
// "_2", "_3", ... before its extension. Error: why the input must not start (unsupported output
// extension, missing input, folder, a result or intermediate WAV that would replace a file).
std::vector<TPlannedJob> PlanOutputs(const TCliOptions& options);

// --add-to-film: each input's film copy and, for an input that turns out to have no video, the
// result it gets as without --add-to-film (several inputs only; one input without video is refused).
struct TPlannedFilm
{
    std::string Input;
    std::string FilmOutput; // one input with -o: that name; else "<name>.headphones.mkv|mp4" beside
                            // the input or in -o's folder
    TPlannedJob AudioOnly;  // the plan without --add-to-film (its Error says why it cannot start)
    std::string Error;      // non-empty: this input cannot start (missing, copy would replace it, ...)
};
std::vector<TPlannedFilm> PlanFilmOutputs(const TCliOptions& options);

} // namespace sonvexa
