/*
 * Turns a film path into a TFilmSource and answers what the plan asks of it. ProbeFilmSource
 * refuses DVD images and folders, needs a readable regular file and an ffprobe path, and runs
 * ffprobe with flat output through RunCollecting. ParseFFprobeFlat turns the key=value lines into
 * streams and format fields, filling each stream key by key through ApplyStreamKey. The
 * TFilmSource queries then report whether there is real video, how many audio streams there are
 * and which stream is the nth audio one. Every failure of the probe reaches the caller as
 * EFilmError.
 */
#include "convert/AddToFilm.h"
#include "convert/FilmCopyParts.h"

#include "platform/Paths.h"
#include "platform/PipeProcess.h"
#include "platform/Text.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{

// ------------------------------------------------------------------------------------------------
// The source

bool TFilmStream::IsPictureSubtitle() const
{
    // These codecs are taken as picture subtitles: CheckFilmRequest leaves them out of mp4 and
    // lists every other subtitle as text.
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
        // A video stream flagged attached_pic does not count as film; a stream with no such flag,
        // or with the flag at 0, does.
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
    // n counts down over audio streams only, so Audio(0) is the first audio stream: for video,
    // audio, subtitle, audio, Audio(1) is the fourth stream. A negative n never reaches 0, and
    // like an n past the last audio stream, it gives nullptr.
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
    // Unquoted text passes as it stands. Inside the quotes a backslash is dropped and the next
    // character kept, so the quoted a\"b gives a"b; a backslash just before the closing quote is
    // kept.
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
    // -1 means unknown for any text that is not a number; FilmTrackTiming only uses starts of 0 or
    // more and durations above 0.
    return TryStrToFloat(text, value) ? value : -1;
}

// Matroska's "HH:MM:SS.fffffffff".
double ClockSeconds(const std::string& text)
{
    // Hours and minutes must be whole numbers and the seconds may carry a fraction: 01:02:03.5
    // gives 3600 + 120 + 3.5 = 3723.5. Text with fewer than two colons gives -1.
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
        // 12 is the length of the disposition. prefix, so disposition.attached_pic is stored under
        // attached_pic; a flag that is not a number is dropped.
        if (TryStrToInt(value, flag))
            s.Disposition[key.substr(12)] = flag;
    }
    else if (key.rfind("tags.", 0) == 0)
    {
        // Lower-casing lets tags.DURATION and tags.duration land in the same field; other tags are
        // ignored.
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
            // From streams.stream.2.codec_type, n is 2 and codec_type goes to ApplyStreamKey.
            // Streams grows to n + 1, so each stream sits at ffprobe's ordinal. A non-numeric,
            // negative or above-10000 ordinal drops the line, which bounds the resize.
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
            // Unlike the durations, an unreadable start falls back to 0, not -1.
            source.FormatStart = TryStrToFloat(value, start) ? start : 0;
        }
        else if (key == "format.duration")
            source.FormatDuration = SecondsOf(value);
    }
    return source;
}

bool IsDvdSource(const std::string& path)
{
    // Any existing directory counts as a DVD folder; the extension test ignores case.
    if (DirectoryExists(path))
        return true;
    const std::string ext = LowerAscii(ExtractFileExt(path));
    return ext == ".iso" || ext == ".vob" || ext == ".ifo" || ext == ".bup";
}

namespace film
{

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
        // Standard output is drained before WaitOnExit, so the child is not held on a full pipe;
        // the loop ends at the first read shorter than the buffer.
        const std::size_t n = child.ReadData(buffer, sizeof buffer);
        run.Output.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    run.Status = child.WaitOnExit();
    // ProbeFilmSource shows the last of these standard error lines when the probe fails.
    run.Lines = child.LastLines();
    return run;
}

std::string LastLineOf(const std::vector<std::string>& lines)
{
    return lines.empty() ? std::string() : lines.back();
}

} // namespace film

using film::LastLineOf;
using film::RunCollecting;
using film::TToolRun;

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
        // Only the fields ParseFFprobeFlat reads are asked for; stream_tags and stream_disposition
        // yield the tags. and disposition. keys.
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
    // A non-zero exit or an answer with no streams is refused, with ffprobe's last error line when
    // there is one.
    if (run.Status != 0 || source.Streams.empty())
        throw EFilmError("The film \"" + path + "\" cannot be read" +
                         (run.Lines.empty() ? std::string() : ": " + LastLineOf(run.Lines)));
    source.Path = path;
    source.SizeBytes = static_cast<std::int64_t>(info.st_size);
    return source;
}

} // namespace sonvexa
