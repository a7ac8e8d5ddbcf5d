// The media probe: runs ffmpeg on one file with no output file and reads the report it prints
// about its input, for the best audio stream's channel count, low-frequency channel and sample
// rate, and the file's title, artist, album, year and genre tags; ffprobe's stream list, when
// ffprobe is beside ffmpeg, tells ffmpeg's own stream lines from forged ones.
//
// Threads: any thread; `pump` is called on the probing thread (the GUI thread, or the main thread
// of sonvexa-convert, which serves its running jobs from it). The record must be the caller's own.
// Failure: ProbeMediaFile never throws: a missing file, an ffmpeg that cannot start or a report
// without a usable stream answer false, an exception of `pump` included. ReadStreamList throws
// EProcessError when ffprobe cannot be started. The parsers are pure and do not fail.
// Ownership: everything is returned by value or written into the caller's record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// One stream as ffprobe lists it in its machine-readable report. Every field is text that ffmpeg
// generates itself (no tag of the file), so a file cannot forge one.
struct TProbedStream
{
    int Index = -1;
    std::string Type;  // "audio", "video", ...
    std::string Codec; // codec name, "unknown" when ffmpeg has none
    std::int32_t SampleRate = 0;
    std::int32_t Channels = 0;
    std::string Layout; // channel layout as ffmpeg describes it; empty when unknown
};
using TProbedStreams = std::vector<TProbedStream>;

// The probe result and tag record, carried by value into every job. Strings are bytes as ffmpeg
// printed them (UTF-8), untrimmed.
struct Mp3TagRecord
{
    std::string Title, Artist, Album, Year, Genre, Comment;
    bool MultipleAudio = false;  // more than one usable audio stream
    std::int32_t Channels = 0;   // chosen stream; -1 when none was chosen
    std::int32_t LFE = -1;       // 1 when the chosen layout has a low-frequency channel, else 0
    std::int32_t SampleRate = 0; // Hz; -1 when none was chosen
    double Duration = 0.0;       // seconds, from the report's "Duration:" line; 0 when unknown
    std::string Layout;          // chosen stream's layout as ffmpeg names it, lower case; "" when none
    // ffprobe's stream list of the file probed last (absolute name), so a job need not ask again;
    // empty when ffprobe was not there.
    std::string ListedFile;
    TProbedStreams Streams;
};

// Why the probe refused the record's stream for its layout (UnsupportedLayoutText of its layout
// and channel count); empty when the layout is not the reason.
std::string LayoutRefusal(const Mp3TagRecord& info);

// The text after the first ": " of a report line, as it stands; a line without ": " gives the line
// without its first character.
std::string TagValue(const std::string& line);

// The first step of a full probe: the five tag strings empty, Channels 0, LFE -1, SampleRate 0,
// Duration 0, Layout empty; Comment and MultipleAudio keep their values.
void ClearProbeRecord(Mp3TagRecord& info);

// ffprobe's arguments for the stream list of `fileName` (absolute form, as for ffmpeg).
std::vector<std::string> StreamListArguments(const std::string& fileName);

// Reads ffprobe's stream list (default writer: "[STREAM]", "key=value" lines, "[/STREAM]").
TProbedStreams ParseStreamList(const std::vector<std::string>& lines);

// ffprobe beside `ffmpeg` (the same folder, so the rule that tools are found only beside the
// program holds); empty when there is none.
std::string FFprobeBeside(const std::string& ffmpeg);

// The stream list of `fileName` from ffprobe beside `ffmpeg`; false (and `streams` empty) when
// there is no ffprobe there. pump() runs while it works when given. Throws EProcessError when
// ffprobe cannot be started.
bool ReadStreamList(const std::string& ffmpeg, const std::string& fileName, TProbedStreams& streams,
                    const std::function<void()>& pump = {});

// The codec of the audio stream ffmpeg decodes from `streams`: number `audioStream` among the audio
// streams, or with -1 (as ffmpeg picks) the one with the most channels, the first of equals. ""
// when there is none.
std::string DecodedCodecOf(const TProbedStreams& streams, int audioStream);

// The positions of the report lines that are ffmpeg's own stream lines: lines that begin, after
// their blanks, with "Stream #" and do not sit inside a "Metadata:" block (indented deeper than its
// header; blank lines do not end a block), since ffmpeg prints
// tag keys unescaped and a key can hold whole lines. A key can still forge a line at any indentation, so with
// a stream list only lines naming an audio stream of input 0 that the list holds, and agreeing with it in
// codec, sample rate and layout, are kept; when the kept lines naming one stream differ, none of them is (the
// report is forged there and the real line cannot be told). "0 channels" lines stay in.
std::vector<std::size_t> StreamLines(const std::vector<std::string>& lines,
                                     const TProbedStreams* streams = nullptr);

// Reads a collected ffmpeg report into `info`: the stream scan (over StreamLines), the choice
// of the best stream and, unless keepTags, the tag scan from the first "metadata" line on (keepTags
// false clears the record first). True when the chosen stream has 2 to 6 channels, or 7 or 8 in
// one of the accepted layouts (FindWideLayout), and at least 1024 Hz. A full read (keepTags false) also takes
// the input's length from its first "Duration: HH:MM:SS.ss" line. Pure; any thread.
bool ParseProbeReport(const std::vector<std::string>& lines, Mp3TagRecord& info, bool keepTags,
                      const TProbedStreams* streams = nullptr);

// Probes one file with ffmpeg (FFmpegPath, or FindFFmpeg() while that is empty). keepTags false:
// a full probe, `info` is cleared first, also when the file does not exist; keepTags true: only
// MultipleAudio, Channels, LFE and SampleRate are rewritten. A file that is not an existing regular
// file gives false without starting ffmpeg. With pumpMessages true, pump() is called while ffmpeg
// runs (GUI thread). A report of fewer than three lines is echoed to standard output. The streams
// are checked against ffprobe's stream list when ffprobe is beside ffmpeg. Never throws: an ffmpeg
// that cannot be started gives false. Any thread; `info` must be the caller's own.
bool ProbeMediaFile(const std::string& fileName, Mp3TagRecord& info, bool keepTags, bool pumpMessages,
                    const std::function<void()>& pump = {});

} // namespace sonvexa
