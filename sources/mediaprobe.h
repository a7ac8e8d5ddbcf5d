// The media probe: runs ffmpeg on one file with no output file and reads the report it prints
// about its input, for the best audio stream's channel count, low-frequency channel and sample
// rate, and the file's title, artist, album, year and genre tags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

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
};

// The text after the first ": " of a report line, as it stands; a line without ": " gives the line
// without its first character.
std::string TagValue(const std::string& line);

// The first step of a full probe: the five tag strings empty, Channels 0, LFE -1, SampleRate 0,
// Duration 0;
// Comment and MultipleAudio keep their values.
void ClearProbeRecord(Mp3TagRecord& info);

// Reads a collected ffmpeg report into `info`: the stream scan (only lines that begin, after their
// leading blanks, with "Stream #"), the choice of the best stream and, unless keepTags, the tag scan
// from the first "metadata" line on (keepTags false clears the record first). True when the chosen
// stream has 2 to 6 channels and at least 1024 Hz. A full read (keepTags false) also takes the
// input's length from its first "Duration: HH:MM:SS.ss" line. Pure; any thread.
bool ParseProbeReport(const std::vector<std::string>& lines, Mp3TagRecord& info, bool keepTags);

// Probes one file with ffmpeg (FFmpegPath, or FindFFmpeg() while that is empty). keepTags false:
// a full probe, `info` is cleared first, also when the file does not exist; keepTags true: only
// MultipleAudio, Channels, LFE and SampleRate are rewritten. A file that is not an existing regular
// file gives false without starting ffmpeg. With pumpMessages true, pump() is called while ffmpeg
// runs (GUI thread). A report of fewer than three lines is echoed to standard output. Never throws:
// an ffmpeg that cannot be started gives false. Any thread; `info` must be the caller's own.
bool ProbeMediaFile(const std::string& fileName, Mp3TagRecord& info, bool keepTags, bool pumpMessages,
                    const std::function<void()>& pump = {});

} // namespace sonvexa
