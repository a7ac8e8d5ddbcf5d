#include "convert/AddToFilm.h"

#include "convert/FloatToWav.h"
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
// The source

bool TFilmStream::IsPictureSubtitle() const
{
    return Codec == "dvd_subtitle" || Codec == "dvb_subtitle" || Codec == "hdmv_pgs_subtitle" ||
           Codec == "xsub" || Codec == "dvb_teletext";
}

bool TFilmSource::HasVideo() const
{
    for (const TFilmStream& s : Streams)
    {
        if (s.Type != "video")
            continue;
        const auto pic = s.Disposition.find("attached_pic");
        if (pic == s.Disposition.end() || pic->second == 0)
            return true;
    }
    return false;
}

int TFilmSource::AudioCount() const
{
    return static_cast<int>(std::count_if(Streams.begin(), Streams.end(),
                                          [](const TFilmStream& s) { return s.Type == "audio"; }));
}

const TFilmStream* TFilmSource::Audio(int n) const
{
    for (const TFilmStream& s : Streams)
        if (s.Type == "audio" && n-- == 0)
            return &s;
    return nullptr;
}

namespace
{

// A flat value: numbers stand bare, texts in double quotes with \ " ` $ escaped by a backslash.
std::string FlatValue(const std::string& raw)
{
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return raw;
    std::string out;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i)
    {
        if (raw[i] == '\\' && i + 2 < raw.size())
            ++i;
        out += raw[i];
    }
    return out;
}

double SecondsOf(const std::string& text)
{
    double value = -1;
    return TryStrToFloat(text, value) ? value : -1;
}

// Matroska's "HH:MM:SS.fffffffff".
double ClockSeconds(const std::string& text)
{
    int h = 0, m = 0;
    double s = 0;
    const std::size_t a = text.find(':');
    const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || !TryStrToInt(text.substr(0, a), h) ||
        !TryStrToInt(text.substr(a + 1, b - a - 1), m) || !TryStrToFloat(text.substr(b + 1), s))
        return -1;
    return h * 3600.0 + m * 60.0 + s;
}

void ApplyStreamKey(TFilmStream& s, const std::string& key, const std::string& value)
{
    if (key == "index")
        TryStrToInt(value, s.Index);
    else if (key == "codec_type")
        s.Type = value;
    else if (key == "codec_name")
        s.Codec = value;
    else if (key == "start_time")
        s.StartTime = SecondsOf(value);
    else if (key == "duration")
        s.Duration = SecondsOf(value);
    else if (key == "sample_rate")
        TryStrToInt(value, s.SampleRate);
    else if (key.rfind("disposition.", 0) == 0)
    {
        int flag = 0;
        if (TryStrToInt(value, flag))
            s.Disposition[key.substr(12)] = flag;
    }
    else if (key.rfind("tags.", 0) == 0)
    {
        const std::string tag = LowerAscii(key.substr(5));
        if (tag == "language")
            s.Language = value;
        else if (tag == "title")
            s.Title = value;
        else if (tag == "duration")
            s.DurationTag = ClockSeconds(value);
    }
}

} // namespace

TFilmSource ParseFFprobeFlat(const std::vector<std::string>& lines)
{
    TFilmSource source;
    for (const std::string& line : lines)
    {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = FlatValue(line.substr(eq + 1));
        static const std::string streamPrefix = "streams.stream.";
        if (key.rfind(streamPrefix, 0) == 0)
        {
            const std::size_t dot = key.find('.', streamPrefix.size());
            int n = -1;
            if (dot == std::string::npos ||
                !TryStrToInt(key.substr(streamPrefix.size(), dot - streamPrefix.size()), n) || n < 0 ||
                n > 10000)
                continue;
            if (source.Streams.size() <= static_cast<std::size_t>(n))
                source.Streams.resize(static_cast<std::size_t>(n) + 1);
            ApplyStreamKey(source.Streams[static_cast<std::size_t>(n)], key.substr(dot + 1), value);
        }
        else if (key == "format.format_name")
            source.FormatName = value;
        else if (key == "format.start_time")
        {
            // May be below 0 (priming packets kept before 0): ffmpeg's copy counts from it all the same.
            double start = 0;
            source.FormatStart = TryStrToFloat(value, start) ? start : 0;
        }
        else if (key == "format.duration")
            source.FormatDuration = SecondsOf(value);
    }
    return source;
}

bool IsDvdSource(const std::string& path)
{
    if (DirectoryExists(path))
        return true;
    const std::string ext = LowerAscii(ExtractFileExt(path));
    return ext == ".iso" || ext == ".vob" || ext == ".ifo" || ext == ".bup";
}

namespace
{

struct TToolRun
{
    int Status = -1;
    std::string Output;             // standard output
    std::vector<std::string> Lines; // the last lines of standard error
};

// Runs a child to its end, collecting its standard output. Throws EProcessError when it cannot start.
TToolRun RunCollecting(const std::string& executable, const std::vector<std::string>& args)
{
    TPipeProcess child;
    child.Executable = executable;
    child.Parameters = args;
    child.Execute();
    TToolRun run;
    char buffer[65536];
    for (;;)
    {
        const std::size_t n = child.ReadData(buffer, sizeof buffer);
        run.Output.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    run.Status = child.WaitOnExit();
    run.Lines = child.LastLines();
    return run;
}

std::string LastLineOf(const std::vector<std::string>& lines)
{
    return lines.empty() ? std::string() : lines.back();
}

} // namespace

TFilmSource ProbeFilmSource(const std::string& ffprobe, const std::string& path)
{
    if (IsDvdSource(path))
        throw EFilmError("\"" + path +
                         "\" is a DVD image or folder; a track can only be added to a video file "
                         "(mkv, mp4, m4v, webm, mov, m2ts, ts, avi)");
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0)
        throw EFilmError("The film \"" + path + "\" cannot be read (is it still there?)");
    if (ffprobe.empty())
        throw EFilmError("ffprobe not found beside the program (expected " + ProgramDirectory() + "ffprobe)");
    TToolRun run;
    try
    {
        run = RunCollecting(ffprobe, {"-v", "error", "-hide_banner", "-show_entries",
                                      "format=format_name,start_time,duration:stream=index,codec_type,"
                                      "codec_name,sample_rate,start_time,duration:stream_tags:"
                                      "stream_disposition",
                                      "-of", "flat", "-i", AbsolutePath(path)});
    }
    catch (const std::exception& e)
    {
        throw EFilmError(std::string("ffprobe could not be started: ") + e.what());
    }
    TFilmSource source = ParseFFprobeFlat(SplitLines(run.Output));
    if (run.Status != 0 || source.Streams.empty())
        throw EFilmError("The film \"" + path + "\" cannot be read" +
                         (run.Lines.empty() ? std::string() : ": " + LastLineOf(run.Lines)));
    source.Path = path;
    source.SizeBytes = static_cast<std::int64_t>(info.st_size);
    return source;
}

// ------------------------------------------------------------------------------------------------
// The plan

TFilmCheck CheckFilmRequest(const TFilmSource& source, const TFilmOptions& options)
{
    TFilmCheck check;
    const bool mp4 = options.Container == EFilmContainer::Mp4;
    if (!source.HasVideo())
    {
        check.Refusal = "\"" + source.Path + "\" has no video stream; a track is only added to a film";
        return check;
    }
    if (options.AudioStream < 0 || options.AudioStream >= source.AudioCount())
    {
        check.Refusal = "The film has " + std::to_string(source.AudioCount()) +
                        " audio stream(s); audio stream " + std::to_string(options.AudioStream) +
                        " does not exist (they count from 0)";
        return check;
    }
    if (mp4 && options.Codec != EFilmCodec::Opus && options.Codec != EFilmCodec::Aac)
    {
        check.Refusal = "An mp4 film copy takes an opus or aac track, not " + FilmCodecName(options.Codec) +
                        "; choose mkv for " + FilmCodecName(options.Codec);
        return check;
    }
    for (const TFilmStream& s : source.Streams)
    {
        const std::string what = "stream " + std::to_string(s.Index) + " (" + s.Type + ", " + s.Codec + ")";
        if (s.Type == "video" || s.Type == "audio")
            check.KeptStreams.push_back(s.Index);
        else if (s.Type == "subtitle")
        {
            if (mp4 && s.IsPictureSubtitle())
            {
                check.Warnings.push_back("Left out: " + what + ": picture subtitles cannot go into mp4");
                continue;
            }
            check.KeptStreams.push_back(s.Index);
            if (!s.IsPictureSubtitle())
                check.TextSubtitles.push_back(s.Index);
        }
        else if (s.Type == "attachment" && !mp4)
            check.KeptStreams.push_back(s.Index);
        else
            check.Warnings.push_back("Left out: " + what + ": " +
                                     (mp4 ? "mp4 cannot hold it" : "Matroska cannot hold it"));
    }
    return check;
}

namespace
{

// Samples an encoder puts before the first real one (they carry the packets' first time stamps).
double PrimingSeconds(EFilmCodec codec, int wavRate)
{
    const double rate = wavRate > 0 ? wavRate : 48000.0;
    switch (codec)
    {
    case EFilmCodec::Opus:
        return 312.0 / 48000.0; // libopus's look-ahead, always at 48 kHz
    case EFilmCodec::Aac:
        return 1024.0 / rate;
    case EFilmCodec::Ac3:
        return 256.0 / rate;
    case EFilmCodec::Flac:
        break;
    }
    return 0;
}

} // namespace

TFilmTiming FilmTrackTiming(const TFilmSource& source, const TFilmOptions& options, double trackStart,
                            double trackEnd, int wavRate)
{
    TFilmTiming timing;
    const TFilmStream* track = source.Audio(options.AudioStream);
    if (track == nullptr)
        return timing;
    const double start = trackStart >= 0         ? trackStart
                         : track->StartTime >= 0 ? track->StartTime
                                                 : source.FormatStart;
    timing.Start = std::max(0.0, start - source.FormatStart);
    double end = trackEnd;
    if (end < 0 && track->Duration > 0)
        end = start + track->Duration;
    if (end < 0 && track->DurationTag > 0)
        end = track->DurationTag;
    if (end < 0 && source.FormatDuration > 0)
        end = source.FormatStart + source.FormatDuration;
    timing.Length = end > start ? end - start : -1;

    const double priming = PrimingSeconds(options.Codec, wavRate);
    // ffmpeg 5.1's Matroska muxer writes opus blocks without their codec delay while its reader
    // takes it off again: the encoder's input goes that much later to come out in place.
    const double lateBy =
        options.Codec == EFilmCodec::Opus && options.Container == EFilmContainer::Matroska ? priming : 0;
    // The WAV's first sample at the track's start, the encoder's priming before it: the first packet
    // may come before 0, as the copy is written with negative times allowed (FilmArguments), so
    // nothing else moves. Matroska keeps times in whole milliseconds: there the first packet is put
    // on the next one and the WAV's head gives way for less than a millisecond, so the rounding
    // does not move the track (a fraction of a millisecond matters to a wave form). mp4 keeps every
    // sample's time: nothing is cut, and the encoder cuts its frames where the audio-only result's
    // encoder does.
    const double firstPacket = timing.Start + lateBy - priming;
    const double onGrid = options.Container == EFilmContainer::Matroska
                              ? std::ceil(firstPacket * 1000.0 - 1e-6) / 1000.0
                              : firstPacket;
    timing.SkipSeconds = std::max(0.0, onGrid - firstPacket);
    timing.InputOffset = onGrid + priming;
    if (timing.Length > 0)
        timing.ReadSeconds = std::max(0.0, timing.Length - timing.SkipSeconds);
    return timing;
}

namespace
{
std::string Seconds(double value)
{
    return FormatFloatFixed(value, 6);
}
} // namespace

namespace
{

// The converted track's input: its head cut, placed at the track's start, its ring-out cut.
void AppendTrackInput(std::vector<std::string>& args, const TFilmTiming& timing, const std::string& wavName)
{
    if (timing.SkipSeconds > 0)
        args.insert(args.end(), {"-ss", Seconds(timing.SkipSeconds)});
    args.insert(args.end(), {"-itsoffset", Seconds(timing.InputOffset)});
    // With -ss, ffmpeg 5.1 ends an input's -t at the seek point plus -t in the offset time line:
    // the offset is added back so that ReadSeconds are read.
    if (timing.ReadSeconds > 0)
        args.insert(args.end(),
                    {"-t", Seconds(timing.SkipSeconds > 0
                                       ? timing.ReadSeconds + timing.InputOffset - timing.SkipSeconds
                                       : timing.ReadSeconds)});
    // The track may come through standard input.
    args.insert(args.end(), {"-i", wavName == "pipe:0" ? wavName : AbsolutePath(wavName)});
}

// The new track's encoder; `newAudio` is its stream specifier (":a:N").
void AppendTrackEncoder(std::vector<std::string>& args, const TFilmOptions& options,
                        const std::string& newAudio)
{
    switch (options.Codec)
    {
    case EFilmCodec::Opus:
        args.insert(args.end(), {"-c" + newAudio, "libopus", "-b" + newAudio, options.OpusBitrate,
                                 "-ar" + newAudio, "48000"});
        break;
    case EFilmCodec::Flac:
        args.insert(args.end(), {"-c" + newAudio, "flac"});
        break;
    case EFilmCodec::Aac:
        args.insert(args.end(), {"-c" + newAudio, "aac", "-b" + newAudio, "192k"});
        break;
    case EFilmCodec::Ac3:
        args.insert(args.end(), {"-c" + newAudio, "ac3", "-b" + newAudio, "192k"});
        break;
    }
}

// The new track becomes the default audio track, titled and in the source track's language.
void AppendTrackMarks(std::vector<std::string>& args, const TFilmSource& source, const TFilmOptions& options,
                      const std::string& newAudio)
{
    // Only the default flag of the other audio streams goes; their other flags stay as they are.
    const int audioCount = source.AudioCount();
    for (int i = 0; i < audioCount; ++i)
    {
        const TFilmStream* s = source.Audio(i);
        const auto flag = s->Disposition.find("default");
        if (flag != s->Disposition.end() && flag->second != 0)
            args.insert(args.end(), {"-disposition:a:" + std::to_string(i), "-default"});
    }
    args.insert(args.end(), {"-disposition" + newAudio, "default", "-metadata:s" + newAudio,
                             "title=" + options.TrackTitle});
    if (options.Container == EFilmContainer::Mp4) // mp4 players show the handler name, not the title
        args.insert(args.end(), {"-metadata:s" + newAudio, "handler_name=" + options.TrackTitle});
    const TFilmStream* track = source.Audio(options.AudioStream);
    if (track != nullptr && !track->Language.empty())
        args.insert(args.end(), {"-metadata:s" + newAudio, "language=" + track->Language});
}

} // namespace

std::vector<std::string> FilmArguments(const TFilmSource& source, const TFilmOptions& options,
                                       const TFilmCheck& check, const TFilmTiming& timing,
                                       const std::string& wavName, const std::string& outputName)
{
    const bool mp4 = options.Container == EFilmContainer::Mp4;
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-y", "-i", AbsolutePath(source.Path)};
    AppendTrackInput(args, timing, wavName);
    for (int index : check.KeptStreams)
        args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
    args.insert(args.end(), {"-map", "1:a:0", "-map_metadata", "0", "-map_chapters", "0", "-c", "copy"});
    if (mp4 && !check.TextSubtitles.empty())
        args.insert(args.end(), {"-c:s", "mov_text"});
    // Every audio stream of the source is kept, in order: the new one comes after them.
    const std::string newAudio = ":a:" + std::to_string(source.AudioCount());
    AppendTrackEncoder(args, options, newAudio);
    AppendTrackMarks(args, source, options, newAudio);
    // Sparse subtitle streams must not stop the muxer while the new track fills its queue. A copied
    // track that starts with priming before 0 (AAC from an mp4 edit list) keeps its negative times:
    // by default the muxer would move every stream of the copy later by that much.
    args.insert(args.end(), {"-max_muxing_queue_size", "65536", "-avoid_negative_ts", "disabled", "-f",
                             mp4 ? "mp4" : "matroska", AbsolutePath(outputName)});
    return args;
}

std::int64_t FilmSpaceEstimate(std::int64_t sourceBytes, double trackSeconds, std::int64_t wavBytes,
                               const TFilmOptions& options)
{
    double track = 0;
    const double seconds = std::max(0.0, trackSeconds);
    switch (options.Codec)
    {
    case EFilmCodec::Flac:
        track = static_cast<double>(std::max<std::int64_t>(0, wavBytes));
        break;
    case EFilmCodec::Opus:
    {
        double bitrate = 128000;
        TryStrToFloat(options.OpusBitrate, bitrate);
        track = seconds * bitrate / 8;
        break;
    }
    case EFilmCodec::Aac:
    case EFilmCodec::Ac3:
        track = seconds * 192000.0 / 8;
        break;
    }
    const double total = (static_cast<double>(sourceBytes) + track) * 1.01 + 16.0 * 1024 * 1024;
    return static_cast<std::int64_t>(total);
}

// ------------------------------------------------------------------------------------------------
// The copy

namespace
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
                    bool fed = false)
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

} // namespace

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
