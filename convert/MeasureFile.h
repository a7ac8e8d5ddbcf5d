// Measuring an existing audio file's loudness without converting it: ffmpeg decodes the file's
// audio stream (the one it picks) to 32-bit floats in a pipe at the file's own rate, and the
// loudness meter reads them as they come.
//
// Threads: any thread; one call runs one ffmpeg child and waits for it. Failures are returned as
// false with the reason in `error` (a file ffmpeg cannot decode, a channel count outside 2 to 6,
// no ffmpeg, a cancel); nothing throws but std::bad_alloc. The caller owns the result.
#pragma once

#include "dsp/Loudness.h"

#include <functional>
#include <string>

namespace sonvexa
{

// ffmpeg's arguments for the measurement: the file's audio, all its channels, float WAV on
// standard output.
std::vector<std::string> MeasureArguments(const std::string& fileName);

// `ffmpeg` is the full path of the program; `cancelled` (may be empty) is asked while it waits.
bool MeasureFileLoudness(const std::string& ffmpeg, const std::string& fileName, TLoudnessResult& result,
                         std::string& error, const std::function<bool()>& cancelled = {});

} // namespace sonvexa
