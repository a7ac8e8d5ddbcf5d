/*
 * Defines the run-wide settings with their starting values, and finds ffmpeg and mplayer by
 * checking for a file of that name in the program's directory.
 */
#include "platform/Settings.h"

#include "platform/Paths.h"

namespace sonvexa
{

std::string FFmpegPath;
std::string CurrentSofaFile;
std::string CurrentSofaRadius = "1";
std::string CurrentSofaType = "freq";
std::string DVDDevice;

namespace
{
std::string BesideProgram(const char* name)
{
    const std::string path = ProgramDirectory() + name;
    return FileExists(path) ? path : std::string();
}
} // namespace

std::string FindFFmpeg() { return BesideProgram("ffmpeg"); }
std::string FindMPlayer() { return BesideProgram("mplayer"); }

} // namespace sonvexa
