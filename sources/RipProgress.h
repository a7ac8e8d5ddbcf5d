// How far a running rip has got, read from the tool's own output lines: ffmpeg's status lines
// ("size=... time=00:01:02.50 ..."), mplayer's decoding status ("A:  62.5 ...") and its dump
// count ("dump: 123456 bytes written (~12.3%)"). Pure functions; any thread. Nothing is thrown:
// a line that tells nothing gives an empty progress.
#pragma once

#include <string>

namespace sonvexa
{

struct TRipProgress
{
    double Seconds = -1;  // how much of the track is written, when the line tells it
    double Fraction = -1; // 0 .. 1, when it is known (told, or Seconds of a known length)
    bool Known() const { return Seconds >= 0 || Fraction >= 0; }
};

// The progress one output line tells; `announcedSeconds` (negative: unknown) turns seconds into
// a fraction, which never exceeds 1.
TRipProgress ParseRipProgress(const std::string& line, double announcedSeconds);

// The progress for a person: "62.5 of 95.2 s (66%)", "62.5 s", "12%"; "" when nothing is known.
std::string RipProgressText(const TRipProgress& progress, double announcedSeconds);

} // namespace sonvexa
