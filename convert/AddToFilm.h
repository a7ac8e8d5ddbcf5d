// Adding a converted track to a film: a copy of the video file with every stream of the source
// (video, every audio track, subtitles, chapters, attachments, metadata) copied without
// re-encoding, plus the new track encoded from the finished 16-bit WAV of a conversion of one of
// its audio tracks. The source is never changed; the copy is written under a hidden part name in
// the output folder and renamed when complete, and a failure leaves nothing.
//
// The source is read with ffprobe, the copy made by one ffmpeg; both are found beside the
// program and started with an argument vector. The pure pieces (parsing ffprobe's output, the
// checks, the timing and the command line) can be used and tested on their own.
//
// Threads: every function may run on any thread; AddTrackToFilm blocks until ffmpeg has ended
// (run it on a worker thread in a program with windows). Nothing here touches a window.
#pragma once

#include "convert/StartJob.h"
#include "convert/TrackSink.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvexa
{

enum class EFilmCodec
{
    Opus,
    Flac,
    Aac,
    Ac3
};

enum class EFilmContainer
{
    Matroska,
    Mp4
};

// "opus", "flac", "aac", "ac3" / "mkv", "mp4" (ASCII case ignored). False for anything else.
bool ParseFilmCodec(const std::string& text, EFilmCodec& codec);
bool ParseFilmContainer(const std::string& text, EFilmContainer& container);
std::string FilmCodecName(EFilmCodec codec);
std::string FilmContainerExtension(EFilmContainer container); // ".mkv" / ".mp4"

// The new track's title when the user gives none: "Headphones (binaural)", "Stereo (speaker)" or
// "Headphones (SOFA: <file name without folder>)".
std::string DefaultFilmTrackTitle(EConvertMode mode, const std::string& sofaFile);

// "/films/Big Film.mkv" -> "/films/Big Film.headphones.mkv" (".mp4" for Mp4).
std::string FilmOutputName(const std::string& source, EFilmContainer container);

// ffprobe beside the program's own executable; "" when there is none. The search path is never used.
std::string FindFFprobe();

// What the copy needs to know of one stream of the source.
struct TFilmStream
{
    int Index = -1;          // ffprobe's stream index
    std::string Type;        // "video", "audio", "subtitle", "attachment", "data", ...
    std::string Codec;       // ffprobe's codec_name
    double StartTime = -1;   // seconds; -1 when unknown
    double Duration = -1;    // seconds (the stream's own length); -1 when unknown
    double DurationTag = -1; // Matroska's per-track DURATION tag (the track's end), -1 when none
    std::string Language;    // tags.language, "" when none
    std::string Title;       // tags.title
    int SampleRate = 0;
    std::map<std::string, int> Disposition; // "default" -> 1, "attached_pic" -> 0, ...
    bool IsPictureSubtitle() const;         // dvd_subtitle, dvb_subtitle, hdmv_pgs_subtitle, xsub
};

struct TFilmSource
{
    std::string Path;
    std::string FormatName; // ffprobe's format_name ("matroska,webm", "mov,mp4,...")
    double FormatStart = 0; // the file's start time (ffmpeg's copy counts from there)
    double FormatDuration = -1;
    std::int64_t SizeBytes = 0;
    std::vector<TFilmStream> Streams; // in the file's order

    // A video stream that is not only a cover picture.
    bool HasVideo() const;
    int AudioCount() const;
    const TFilmStream* Audio(int n) const; // n-th audio stream (0-based), nullptr when none
};

// A failure to read or use the source, with words for the user.
class EFilmError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads ffprobe's "-of flat" output (streams and format) into a source description. Pure; lines
// it does not know are skipped.
TFilmSource ParseFFprobeFlat(const std::vector<std::string>& lines);

// Describes `path` with ffprobe (`ffprobe` is its full path). Throws EFilmError when the file is
// missing, is a DVD image or folder, or cannot be read.
TFilmSource ProbeFilmSource(const std::string& ffprobe, const std::string& path);

// True for what the copy refuses before reading: a folder, or a DVD image or piece of one
// (.iso, .vob, .ifo, .bup).
bool IsDvdSource(const std::string& path);

struct TFilmOptions
{
    EFilmCodec Codec = EFilmCodec::Opus;
    EFilmContainer Container = EFilmContainer::Matroska;
    std::string TrackTitle; // as it will be written (the caller puts in the default)
    int AudioStream = 0;    // the source's audio stream the WAV was made from (0-based)
    std::string OpusBitrate = "128000";
};

// What the copy will hold and leave out, known before anything is written.
struct TFilmCheck
{
    std::string Refusal;               // non-empty: the copy cannot be made, and why
    std::vector<std::string> Warnings; // one line for each stream that will be left out
    std::vector<int> KeptStreams;      // source stream indexes that are copied, in order
    std::vector<int> TextSubtitles;    // of those, the text subtitles (converted to mov_text in mp4)
};
// Pure.
TFilmCheck CheckFilmRequest(const TFilmSource& source, const TFilmOptions& options);

// Where and how long the new track is placed: the WAV's first sample belongs at the source track's
// start (counted from the file's start, as the copy counts), and the rendered ring-out past the
// source track's end is cut.
struct TFilmTiming
{
    double Start = 0;        // the source track's start in the copy, seconds
    double Length = -1;      // the source track's length, seconds; -1 when unknown (then not cut)
    double SkipSeconds = 0;  // cut from the WAV's head (-ss on the WAV input)
    double InputOffset = 0;  // -itsoffset of the WAV input
    double ReadSeconds = -1; // -t of the WAV input; -1: to its end
};
// `trackStart` is the time of the source track's first decoded sample and `trackEnd` the end of
// its last packet (seconds, -1 when unknown), `wavRate` the WAV's sample rate. Encoders put
// priming samples before the first real one, so a track that starts at 0 has its first packet
// before 0; the copy is written with negative times allowed (FilmArguments), so the copied streams
// are not moved for it. In Matroska, whose times are whole milliseconds, less than a millisecond
// of the WAV's head is cut so that the first real sample lands exactly at the track's start. Pure.
TFilmTiming FilmTrackTiming(const TFilmSource& source, const TFilmOptions& options, double trackStart,
                            double trackEnd, int wavRate);

// The whole ffmpeg command line after the executable. Pure.
std::vector<std::string> FilmArguments(const TFilmSource& source, const TFilmOptions& options,
                                       const TFilmCheck& check, const TFilmTiming& timing,
                                       const std::string& wavName, const std::string& outputName);

// Bytes the copy needs: the source's size, the new track at its bit rate (flac: as much as the
// WAV's samples), and a margin of 1 % and 16 MiB. Pure.
std::int64_t FilmSpaceEstimate(std::int64_t sourceBytes, double trackSeconds, std::int64_t wavBytes,
                               const TFilmOptions& options);

struct TFilmRequest
{
    std::string Source;   // the film; read only
    std::string TrackWav; // the finished 16-bit WAV of the conversion of audio stream Options.AudioStream
    std::string Output;   // the copy's final name
    TFilmOptions Options;
    std::string FFmpeg; // full paths; empty: found beside the program
    std::string FFprobe;
    // Bytes free in the file system holding a path (-1 unknown). Empty: statvfs.
    std::function<std::int64_t(const std::string&)> FreeSpace;
    // Asked while ffmpeg runs; true stops it (the part file is removed).
    std::function<bool()> Cancelled;
    // Each line of progress or warning, as it comes (ffmpeg's status lines included). May be empty.
    std::function<void(const std::string&)> OnLine;
};

struct TFilmResult
{
    bool Made = false;                 // the copy is complete under its final name
    std::string Error;                 // why not (when not Made)
    std::vector<std::string> Warnings; // what was left out
};

// Makes the copy. Checks the request (CheckFilmRequest), the free space in the output folder,
// then runs ffmpeg into a part file created exclusively beside the result and renames it when
// ffmpeg ended well and the copy holds one stream more than it was given. Never throws; a failure
// or a stop leaves no part file and nothing under the final name (an older file of that name is
// only replaced by a complete copy).
TFilmResult AddTrackToFilm(const TFilmRequest& request);

// The same copy with its new track fed while the conversion makes it (the conversion's second
// pass writes the WAV stream into the copying ffmpeg instead of a file): a conversion job given
// this as its TrackSink, with the copy's final name as its output, makes the copy as its result.
// Begin checks and places as AddTrackToFilm does (request.TrackWav is not used) and starts
// ffmpeg; Finish ends it, checks the copy and hands over its part file. Threads: as TTrackSink.
// A part file not handed over is removed at the latest when the object goes.
class TFilmTrackFeed : public TTrackSink
{
public:
    explicit TFilmTrackFeed(TFilmRequest request);
    ~TFilmTrackFeed() override;
    std::string Begin(int rate, std::int64_t frames, std::function<bool()> stopped) override;
    bool Write(const void* data, std::size_t count) override;
    std::string Finish(bool complete, std::string& error) override;

    struct TRun;

private:
    TFilmRequest Request;
    std::unique_ptr<TRun> Run;
};

} // namespace sonvexa
