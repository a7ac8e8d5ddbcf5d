// Application-wide settings, each one value held for the whole run, and where ffmpeg and mplayer
// are found (beside the program only).
//
// Threads: written on the main (GUI) thread only, at start-up and by the main window's handlers;
// jobs copy what they need when they are created, so worker threads never read these after
// start-up except FFmpegPath, which is read-only once start-up is over. FindFFmpeg and FindMPlayer:
// any thread.
// Failure: nothing throws; a tool that is not there gives an empty path.
// Ownership: the settings are globals owned by this unit; paths are returned by value.
#pragma once

#include <string>

namespace sonvexa
{

extern std::string FFmpegPath;        // full path of ffmpeg beside the program, or empty
extern std::string CurrentSofaFile;   // SOFA file for sofalizer jobs; initially empty
extern std::string CurrentSofaRadius; // sofalizer radius as text; initially "1"
extern std::string CurrentSofaType;   // "freq" or "time"; initially "freq"
extern std::string DVDDevice;         // DVD folder chosen in the main window; initially empty

// The program's own directory (with its trailing '/') followed by "ffmpeg" / "mplayer"; empty
// when no file of that name exists there. The search path is never used.
std::string FindFFmpeg();
std::string FindMPlayer();

} // namespace sonvexa
