#include "convert/AddToFilm.h"
#include "convert/FilmCopyParts.h"

#include "convert/FloatToWav.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace sonvexa
{

using namespace film;

// ------------------------------------------------------------------------------------------------
// The copy fed while the track is made

struct TFilmTrackFeed::TRun
{
    TFilmSource Source;
    TFilmCheck Check;
    std::string FFprobe;
    std::string Part;
    std::string LateWriteError;
    TPipeProcess FFmpeg;
    // The stream is cut here, to the sample, rather than by ffmpeg's -ss and -t, which do not
    // count alike on a pipe: the incoming header is replaced by one for the frames kept.
    std::vector<std::uint8_t> Header;
    std::int64_t InHeader = 0; // bytes of the incoming header
    std::int64_t Skip = 0;     // bytes of samples cut from the head
    std::int64_t Keep = 0;     // bytes of samples passed on
    std::int64_t Seen = 0;     // bytes that came in
};

namespace
{
// Cuts the track as `timing` asks; `timing` is left with nothing for ffmpeg to cut.
void CutFedTrack(TFilmTrackFeed::TRun& run, TFilmTiming& timing, int rate, std::int64_t frames)
{
    const auto skip = std::min(frames, static_cast<std::int64_t>(std::llround(timing.SkipSeconds * rate)));
    std::int64_t keep = frames - skip;
    if (timing.ReadSeconds > 0)
        keep = std::min(keep, static_cast<std::int64_t>(std::llround(timing.ReadSeconds * rate)));
    run.InHeader = static_cast<std::int64_t>(MakeResultWavHeader(frames, rate, NeedsRF64(frames)).size());
    run.Header = MakeResultWavHeader(keep, rate, NeedsRF64(keep));
    run.Skip = skip * 4;
    run.Keep = keep * 4;
    timing.SkipSeconds = 0;
    timing.ReadSeconds = -1;
}
} // namespace

TFilmTrackFeed::TFilmTrackFeed(TFilmRequest request) : Request(std::move(request)) {}

TFilmTrackFeed::~TFilmTrackFeed()
{
    if (Run && !Run->Part.empty())
        ::unlink(Run->Part.c_str());
}

std::string TFilmTrackFeed::Begin(int rate, std::int64_t frames, std::function<bool()> stopped)
{
    try
    {
        Run = std::make_unique<TRun>();
        TFilmResult checked;
        std::string error = Prepare(Request, Run->Source, Run->Check, checked, true);
        if (!error.empty())
            return error;
        for (const std::string& warning : Run->Check.Warnings)
            if (Request.OnLine)
                Request.OnLine(warning);
        Run->FFprobe = Request.FFprobe.empty() ? FindFFprobe() : Request.FFprobe;
        TFilmTiming timing;
        error = PlaceTrack(Request, Run->Source, Run->FFprobe, rate, frames * 4 + 44, timing);
        if (!error.empty())
            return error;
        CutFedTrack(*Run, timing, rate, frames);
        Run->Part = CreatePartFile(AbsolutePath(Request.Output), error);
        if (Run->Part.empty())
            return error;
        const auto earlier = Request.Cancelled;
        Request.Cancelled = [earlier, stopped] { return (earlier && earlier()) || (stopped && stopped()); };
        std::vector<std::string> args =
            FilmArguments(Run->Source, Request.Options, Run->Check, timing, "pipe:0", Run->Part);
        // The WAV comes through standard input: its header tells the sizes, and -nostdin must go.
        args.erase(std::find(args.begin(), args.end(), "-nostdin"));
        args.insert(std::find(args.begin(), args.end(), "pipe:0") - 1, {"-f", "wav"});
        error = StartCopy(Run->FFmpeg, Request, args, Run->LateWriteError);
        return error.empty() ? error : CopyFailure(error);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

bool TFilmTrackFeed::Write(const void* data, std::size_t count)
{
    if (!Run)
        return false;
    TRun& run = *Run;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::int64_t from = run.Seen;
    run.Seen += static_cast<std::int64_t>(count);
    if (from == 0 && !run.FFmpeg.WriteData(run.Header.data(), run.Header.size()))
        return false;
    // The part of [from, Seen) that lies in the kept samples.
    const std::int64_t first = run.InHeader + run.Skip;
    const std::int64_t begin = std::max(from, first);
    const std::int64_t end = std::min(run.Seen, first + run.Keep);
    return end <= begin ||
           run.FFmpeg.WriteData(bytes + (begin - from), static_cast<std::size_t>(end - begin));
}

std::string TFilmTrackFeed::Finish(bool complete, std::string& error)
{
    if (!Run || Run->Part.empty())
        return std::string();
    if (!complete)
        Run->FFmpeg.Terminate();
    else
    {
        Run->FFmpeg.CloseInput();
        error = CopyEnd(Run->FFmpeg, Request, Run->LateWriteError);
        if (error.empty())
            error = CheckCopy(Run->FFprobe, Run->Source, Run->Part);
        if (!error.empty())
            error = CopyFailure(error);
    }
    if (!complete || !error.empty())
    {
        ::unlink(Run->Part.c_str());
        Run->Part.clear();
        return std::string();
    }
    std::string part;
    part.swap(Run->Part); // the job publishes it now
    return part;
}

} // namespace sonvexa
