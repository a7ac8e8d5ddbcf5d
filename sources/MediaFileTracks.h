// The decisions of the media-file window without any window: which lines of ffmpeg's report about
// a file are audio streams, which stream an entry names, whether that stream is copied or decoded,
// and ffmpeg's command that writes it into a file of its own.
//
// Threads: the pure functions on any thread; ListMediaFile runs ffmpeg on the calling thread (the
// media-file window's GUI thread, or sonvexa-convert's main thread) and calls `pump` there.
// Failure: ListMediaFile throws EProcessError when ffmpeg (or the ffprobe beside it) cannot be
// started; a file without audio gives no entries. The rest does not fail.
// Ownership: everything is returned by value.
#pragma once

#include "sources/MediaProbe.h"

#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// Texts of the media-file window, kept letter for letter.
constexpr const char* MediaNoAudioText = "No audio found";

namespace MediaFileTracks
{

// ffmpeg's arguments to report about `fileName` (no output file is named). File names are handed
// on in absolute form (unchanged when they are absolute already), so ffmpeg never reads one as an
// option or a protocol.
std::vector<std::string> ListArguments(const std::string& fileName);

// Every stream line of the report (StreamLines, checked against `streams` when given) containing
// " Audio: " and not "0 channels", unchanged and in order.
std::vector<std::string> AudioEntries(const std::vector<std::string>& report,
                                      const TProbedStreams* streams = nullptr);

// The stream specifier of an entry: the input number, a colon and the stream number after
// "Stream #", of any length ("0:10" from "Stream #0:10[0x1e0](eng): Audio: ..."). Empty for an
// entry without "Audio:" or "Stream #" or without such a specifier. `title` is left untouched.
void getTitleAndAid(const std::string& entry, std::string& title, std::string& aid);

// The first of "dts", "ac3", "aac", "opus", "mlp", "mp2", "flac", "mp3", "wav" found in the entry;
// `copy` tells whether one was found (the stream is then copied as it is). When none is found the
// word is "wav" and the stream is decoded.
std::string FormatWord(const std::string& entry, bool& copy);

// ffmpeg's arguments to write stream `specifier` of `fileName` into `target`, copied (copy true)
// or decoded by the encoder that ffmpeg picks for the target's extension. Names in absolute form.
std::vector<std::string> ExtractArguments(const std::string& fileName, const std::string& specifier,
                                          bool copy, const std::string& target);

// Runs ffmpeg (`ffmpeg`, a full path) on the file and returns the audio entries, checked against
// the stream list of ffprobe beside ffmpeg when there is one. pump() runs before every read (GUI
// callers). Throws EProcessError when ffmpeg (or that ffprobe) cannot be started.
std::vector<std::string> ListMediaFile(const std::string& ffmpeg, const std::string& fileName,
                                       const std::function<void()>& pump);

} // namespace MediaFileTracks
} // namespace sonvexa
