// The designer's test WAV: raw stereo 32-bit floats turned into a 16-bit PCM stereo WAV (44-byte
// header) at a fixed fraction of full scale with a small uniform dither, and the WAV played by
// paplay in the background. Runs on the designer's (GUI) thread, which waits for the conversion
// (and for the retry pauses) but never for the player.
#pragma once

#include "platform/TimingPolicy.h"
#include "platform/FileStream.h"

#include <optional>
#include <string>

namespace sonvexa
{

// Attempts and pause of OpenForReading and CreateForWriting: 12 attempts, 10 s after each failure.
TTimingPolicy TestWavTiming();

// Up to timing.RetryCount attempts to open `fileName` for reading, pausing timing.RetryPauseMs
// (through timing.Sleep, else a real sleep) after each failure; none after the last failure.
std::optional<TFileStream> OpenForReading(const std::string& fileName, const TTimingPolicy& timing);
// The same for creating (or emptying) a file for writing.
std::optional<TFileStream> CreateForWriting(const std::string& fileName, const TTimingPolicy& timing);

// Converts the raw file (after `skip` bytes) into `wavName`: frames = (size - skip) div 8, peak =
// the larger of |lowest| and highest sample (1.0 below 1e-40), scale = 32767 / peak * level, each
// sample (x * scale + dither of +-1/3 step) clamped to +-32767 and rounded ties to even. Returns
// false, writing nothing, when the raw file cannot be opened or the WAV cannot be created (after the
// retries); stream errors while reading or writing throw EFileError, and a data size that does not
// fit the header throws std::length_error (nothing is left under `wavName` then).
bool FloatsToWav(const std::string& rawName, const std::string& wavName, int sampleRate, int skip,
                 float level, const TTimingPolicy& timing);

// Full path of the first executable file "paplay" in the directories of PATH; empty when none.
std::string FindPaplay();

// Starts {paplay path, fileName} in the background: never waited for, never left a zombie.
// Returns the message to show the user when it could not be started (empty when it was):
// no paplay on the search path, or the start failed (class name + " error raised, with message : "
// + message).
std::string PlayWav(const std::string& fileName);

} // namespace sonvexa
