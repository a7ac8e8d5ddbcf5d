// The pieces the film copy's files share: running ffprobe to collect its output, the copying
// ffmpeg's start and end, and the checks before and after the copy. Used only by the files that
// make the copy (AddToFilm, FilmSource, FilmArguments, FilmTrackFeed); everything else uses
// AddToFilm.h.
//
// Threads: any thread; a TPipeProcess passed in belongs to the calling thread (see PipeProcess.h).
// Failure: RunCollecting throws EProcessError when the child cannot start, Prepare throws EFilmError
// when the source cannot be read; the other functions return why they failed ("" when they did
// not). Ownership: a part file named by CreatePartFile belongs to the caller, who removes it or
// renames it.
#pragma once

#include "convert/AddToFilm.h"
#include "platform/PipeProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvexa
{
namespace film
{

struct TToolRun
{
    int Status = -1;
    std::string Output;             // standard output
    std::vector<std::string> Lines; // the last lines of standard error
};

// Runs a child to its end, collecting its standard output.
TToolRun RunCollecting(const std::string& executable, const std::vector<std::string>& args);
std::string LastLineOf(const std::vector<std::string>& lines);
// Seconds as ffmpeg's options take them: fixed, six decimals.
std::string Seconds(double value);

// Everything before the copy is written: "" when it may start. `fed`: the track comes through a
// pipe, not from request.TrackWav.
std::string Prepare(const TFilmRequest& request, TFilmSource& source, TFilmCheck& check, TFilmResult& result,
                    bool fed = false);
// Where the track goes and whether the output folder has room for the copy: "" when it has.
std::string PlaceTrack(const TFilmRequest& request, const TFilmSource& source, const std::string& ffprobe,
                       int wavRate, std::int64_t wavBytes, TFilmTiming& timing);
// A new, empty file of our own beside the result, hidden, with the result's extension; "" and
// `error` when none can be made.
std::string CreatePartFile(const std::string& finalName, std::string& error);
// Starts the copying ffmpeg; its lines go to the request's OnLine, and a late write error it
// reports is kept in `lateWriteError`. "" when it runs, else why not.
std::string StartCopy(TPipeProcess& ffmpeg, const TFilmRequest& request, const std::vector<std::string>& args,
                      std::string& lateWriteError);
// How the copying ffmpeg ended: "" when well, "stopped", else why not.
std::string CopyEnd(TPipeProcess& ffmpeg, const TFilmRequest& request, const std::string& lateWriteError);
// What ffmpeg wrote must hold the source's audio streams and the new one. "" when it does.
std::string CheckCopy(const std::string& ffprobe, const TFilmSource& source, const std::string& part);
// The user's words for what CopyEnd or CheckCopy said.
std::string CopyFailure(const std::string& error);

} // namespace film
} // namespace sonvexa
