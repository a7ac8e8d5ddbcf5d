#include "convert/AddToFilm.h"

#include "platform/Text.h"

#include <algorithm>
#include <cmath>

namespace sonvexa
{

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

} // namespace sonvexa
