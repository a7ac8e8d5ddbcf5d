#include "convert/AddToFilm.h"
#include "convert/FilmCopyParts.h"

#include "platform/Paths.h"
#include "platform/Text.h"

namespace sonvexa
{

namespace film
{
std::string Seconds(double value)
{
    return FormatFloatFixed(value, 6);
}
} // namespace film

using film::Seconds;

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

} // namespace sonvexa
