#include "convert/AddToFilm.h"
#include "convert/FilmCopyParts.h"

#include "platform/FileStream.h"
#include "platform/Leftovers.h"
#include "platform/Paths.h"
#include "platform/PipeProcess.h"
#include "platform/Random.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{

bool ParseFilmCodec(const std::string& text, EFilmCodec& codec)
{
    const std::string low = LowerAscii(text);
    if (low == "opus")
        codec = EFilmCodec::Opus;
    else if (low == "flac")
        codec = EFilmCodec::Flac;
    else if (low == "aac")
        codec = EFilmCodec::Aac;
    else if (low == "ac3")
        codec = EFilmCodec::Ac3;
    else
        return false;
    return true;
}

bool ParseFilmContainer(const std::string& text, EFilmContainer& container)
{
    const std::string low = LowerAscii(text);
    if (low == "mkv")
        container = EFilmContainer::Matroska;
    else if (low == "mp4")
        container = EFilmContainer::Mp4;
    else
        return false;
    return true;
}

std::string FilmCodecName(EFilmCodec codec)
{
    switch (codec)
    {
    case EFilmCodec::Flac:
        return "flac";
    case EFilmCodec::Aac:
        return "aac";
    case EFilmCodec::Ac3:
        return "ac3";
    case EFilmCodec::Opus:
        break;
    }
    return "opus";
}

std::string FilmContainerExtension(EFilmContainer container)
{
    return container == EFilmContainer::Mp4 ? ".mp4" : ".mkv";
}

std::string DefaultFilmTrackTitle(EConvertMode mode, const std::string& sofaFile)
{
    switch (mode)
    {
    case EConvertMode::Speaker:
        return "Stereo (speaker)";
    case EConvertMode::Sofa:
        return "Headphones (SOFA: " + ExtractFileName(sofaFile) + ")";
    case EConvertMode::Headphone:
        break;
    }
    return "Headphones (binaural)";
}

std::string FilmOutputName(const std::string& source, EFilmContainer container)
{
    return ChangeFileExt(source, "") + ".headphones" + FilmContainerExtension(container);
}

std::string FindFFprobe()
{
    const std::string path = ProgramDirectory() + "ffprobe";
    return FileExists(path) ? path : std::string();
}

// ------------------------------------------------------------------------------------------------
// The copy

namespace film
{

// The WAV's sample rate from its "fmt " chunk; 0 when it cannot be read.
int WavRateOf(const std::string& path)
{
    try
    {
        TFileStream in = TFileStream::OpenRead(path);
        unsigned char head[12];
        if (in.Read(head, 12) != 12)
            return 0;
        for (int chunk = 0; chunk < 16; ++chunk)
        {
            unsigned char h[8];
            if (in.Read(h, 8) != 8)
                return 0;
            const std::uint32_t size = h[4] | (h[5] << 8) | (h[6] << 16) | (std::uint32_t(h[7]) << 24);
            if (std::string(reinterpret_cast<char*>(h), 4) == "fmt ")
            {
                unsigned char f[8];
                if (size < 8 || in.Read(f, 8) != 8)
                    return 0;
                return static_cast<int>(f[4] | (f[5] << 8) | (f[6] << 16) | (std::uint32_t(f[7]) << 24));
            }
            in.Seek(in.Position() + size + (size & 1));
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}

// The time of the source track's first decoded sample (a decoder drops the priming an mp4 edit
// list names, so the first packet's time is not it); -1 when unknown.
double TrackStart(const std::string& ffprobe, const TFilmSource& source, int audioStream)
{
    try
    {
        const TToolRun run = RunCollecting(
            ffprobe, {"-v", "error", "-hide_banner", "-select_streams", "a:" + std::to_string(audioStream),
                      "-read_intervals", "%+#1", "-show_entries", "frame=best_effort_timestamp_time", "-of",
                      "csv=p=0", "-i", AbsolutePath(source.Path)});
        for (const std::string& line : SplitLines(run.Output))
        {
            double start = 0;
            if (TryStrToFloat(line.substr(0, line.find(',')), start))
                return start;
        }
    }
    catch (const std::exception&)
    {
    }
    return -1;
}

// The end of the source track's last packet, read from the last half minute of the file; -1 when
// nothing is found.
double TrackEnd(const std::string& ffprobe, const TFilmSource& source, int audioStream)
{
    const double from = std::max(0.0, source.FormatStart + source.FormatDuration - 30.0);
    try
    {
        const TToolRun run = RunCollecting(
            ffprobe, {"-v", "error", "-hide_banner", "-select_streams", "a:" + std::to_string(audioStream),
                      "-read_intervals", Seconds(from) + "%", "-show_entries",
                      "packet=pts_time,duration_time", "-of", "csv=p=0", "-i", AbsolutePath(source.Path)});
        double end = -1;
        for (const std::string& line : SplitLines(run.Output))
        {
            const std::size_t comma = line.find(',');
            double pts = 0, duration = 0;
            if (comma == std::string::npos || !TryStrToFloat(line.substr(0, comma), pts))
                continue;
            if (!TryStrToFloat(line.substr(comma + 1), duration))
                duration = 0;
            end = std::max(end, pts + duration);
        }
        return end;
    }
    catch (const std::exception&)
    {
        return -1;
    }
}

std::string MiB(std::int64_t bytes)
{
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

// A new, empty file of our own beside the result, hidden, with the result's extension.
std::string CreatePartFile(const std::string& finalName, std::string& error)
{
    int errorNumber = 0;
    const std::string name = ReservePartFile(finalName, errorNumber);
    if (name.empty())
        error =
            errorNumber == EEXIST
                ? "Cannot create a file in " + ExtractFilePath(finalName) + " for " + finalName
                : "Cannot create a file in " + ExtractFilePath(finalName) + ": " + std::strerror(errorNumber);
    return name;
}

// Starts the copying ffmpeg; its lines go to the request's OnLine, and a late write error it
// reports is kept in `lateWriteError`. "" when it runs, else why not.
std::string StartCopy(TPipeProcess& ffmpeg, const TFilmRequest& request, const std::vector<std::string>& args,
                      std::string& lateWriteError)
{
    ffmpeg.Executable = request.FFmpeg.empty() ? ProgramDirectory() + "ffmpeg" : request.FFmpeg;
    ffmpeg.Parameters = args;
    // ffmpeg 5.1 ends with status 0 when writing the file's end or closing it fails (a full disk
    // often shows only there), leaving a cut copy: those lines make the copy a failure.
    ffmpeg.OnLine = [&request, &lateWriteError](const std::string& line)
    {
        if (lateWriteError.empty() && (line.find("Error writing trailer of ") != std::string::npos ||
                                       line.find("Error closing file ") != std::string::npos))
            lateWriteError = line;
        if (request.OnLine)
            request.OnLine(line);
    };
    ffmpeg.Cancelled = request.Cancelled;
    try
    {
        ffmpeg.Execute();
    }
    catch (const std::exception& e)
    {
        return std::string("ffmpeg could not be started: ") + e.what();
    }
    return std::string();
}

// How the copying ffmpeg ended: "" when well, "stopped", else why not.
std::string CopyEnd(TPipeProcess& ffmpeg, const TFilmRequest& request, const std::string& lateWriteError)
{
    if (request.Cancelled && request.Cancelled())
    {
        ffmpeg.Terminate();
        return "stopped";
    }
    const int status = ffmpeg.WaitOnExit();
    if (status == 0)
        return lateWriteError.empty() ? std::string() : "ffmpeg could not finish the file: " + lateWriteError;
    // The line that says why, not ffmpeg's closing "Conversion failed!".
    std::vector<std::string> lines = ffmpeg.LastLines();
    if (lines.size() > 1 && lines.back() == "Conversion failed!")
        lines.pop_back();
    const std::string last = LastLineOf(lines);
    return (ffmpeg.TerminatingSignal() != 0
                ? "ffmpeg was killed by signal " + std::to_string(ffmpeg.TerminatingSignal())
                : "ffmpeg ended with exit status " + std::to_string(status)) +
           (last.empty() ? std::string() : ": " + last);
}

// Runs the copying ffmpeg to its end, its track read from a file. "" when it ended well.
std::string RunCopy(const TFilmRequest& request, const std::vector<std::string>& args)
{
    TPipeProcess ffmpeg;
    std::string lateWriteError;
    const std::string error = StartCopy(ffmpeg, request, args, lateWriteError);
    if (!error.empty())
        return error;
    char sink[4096];
    // ffmpeg writes nothing on its standard output: the read ends with ffmpeg or a stop.
    while (ffmpeg.ReadData(sink, sizeof sink) == sizeof sink)
    {
    }
    return CopyEnd(ffmpeg, request, lateWriteError);
}

// Everything before the copy is written: "" when it may start. `fed`: the track comes through a
// pipe, not from request.TrackWav.
std::string Prepare(const TFilmRequest& request, TFilmSource& source, TFilmCheck& check, TFilmResult& result,
                    bool fed)
{
    const std::string ffprobe = request.FFprobe.empty() ? FindFFprobe() : request.FFprobe;
    source = ProbeFilmSource(ffprobe, request.Source);
    check = CheckFilmRequest(source, request.Options);
    result.Warnings = check.Warnings;
    if (!check.Refusal.empty())
        return check.Refusal;
    if (request.Output.empty() || SameFile(request.Output, request.Source) ||
        AbsolutePath(request.Output) == AbsolutePath(request.Source))
        return "The film copy would replace the source \"" + request.Source + "\"";
    struct stat info;
    if (::lstat(request.Output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return request.Output + " exists and is not a regular file; nothing is written there";
    if (!fed && (::stat(request.TrackWav.c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
        return "The converted track \"" + request.TrackWav + "\" is missing";
    return std::string();
}

// Where the track goes and whether the output folder has room for the copy: "" when it has.
std::string PlaceTrack(const TFilmRequest& request, const TFilmSource& source, const std::string& ffprobe,
                       int wavRate, std::int64_t wavBytes, TFilmTiming& timing)
{
    const int audioStream = request.Options.AudioStream;
    timing = FilmTrackTiming(source, request.Options, TrackStart(ffprobe, source, audioStream),
                             TrackEnd(ffprobe, source, audioStream), wavRate);
    const std::int64_t need =
        FilmSpaceEstimate(source.SizeBytes, timing.Length > 0 ? timing.Length : source.FormatDuration,
                          wavBytes, request.Options);
    const std::string folder = ExtractFilePath(AbsolutePath(request.Output));
    const std::int64_t free = request.FreeSpace ? request.FreeSpace(folder) : FreeSpaceBytes(folder);
    if (free >= 0 && free < need)
        return "Not enough free space in " + folder + " for the film copy: " + MiB(need) + " needed, " +
               MiB(free) + " free";
    return std::string();
}

// What ffmpeg wrote must hold the source's audio streams and the new one. "" when it does.
std::string CheckCopy(const std::string& ffprobe, const TFilmSource& source, const std::string& part)
{
    try
    {
        const TFilmSource copy = ProbeFilmSource(ffprobe, part);
        if (copy.AudioCount() != source.AudioCount() + 1 || !copy.HasVideo())
            return "The film copy does not hold the new track";
    }
    catch (const EFilmError& e)
    {
        return std::string("The film copy cannot be read back: ") + e.what();
    }
    return std::string();
}

std::string CopyFailure(const std::string& error)
{
    return error == "stopped" ? "The film copy was stopped" : "The film copy failed: " + error;
}

// ffmpeg writes the copy into the part file; it is checked and renamed. "" when the copy is
// complete under its final name; the part file is gone either way.
std::string CopyThroughPart(const TFilmRequest& request, const TFilmSource& source, const TFilmCheck& check,
                            const TFilmTiming& timing, const std::string& ffprobe, const std::string& part)
{
    std::string error =
        RunCopy(request, FilmArguments(source, request.Options, check, timing, request.TrackWav, part));
    if (error.empty())
        error = CheckCopy(ffprobe, source, part);
    if (error.empty() && std::rename(part.c_str(), AbsolutePath(request.Output).c_str()) != 0)
        error = "Cannot rename " + part + " to " + request.Output;
    if (error.empty())
        return error;
    ::unlink(part.c_str());
    return CopyFailure(error);
}

} // namespace film

using namespace film;

TFilmResult AddTrackToFilm(const TFilmRequest& request)
{
    TFilmResult result;
    try
    {
        TFilmSource source;
        TFilmCheck check;
        result.Error = Prepare(request, source, check, result);
        if (!result.Error.empty())
            return result;
        for (const std::string& warning : check.Warnings)
            if (request.OnLine)
                request.OnLine(warning);
        const std::string ffprobe = request.FFprobe.empty() ? FindFFprobe() : request.FFprobe;
        struct stat wavInfo;
        const std::int64_t wavBytes =
            ::stat(request.TrackWav.c_str(), &wavInfo) == 0 ? static_cast<std::int64_t>(wavInfo.st_size) : 0;
        TFilmTiming timing;
        result.Error = PlaceTrack(request, source, ffprobe, WavRateOf(request.TrackWav), wavBytes, timing);
        if (!result.Error.empty())
            return result;
        const std::string part = CreatePartFile(AbsolutePath(request.Output), result.Error);
        if (part.empty())
            return result;
        result.Error = CopyThroughPart(request, source, check, timing, ffprobe, part);
        result.Made = result.Error.empty();
    }
    catch (const std::exception& e)
    {
        result.Error = e.what();
    }
    return result;
}

} // namespace sonvexa
