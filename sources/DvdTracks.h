// The decisions of the DVD window without any window: where the DVD is, how many titles mplayer
// reports, which audio streams each title has, and the mplayer command that dumps or decodes one
// of them. All DVD access goes through mplayer; its report lines are read by plain substring search.
//
// Threads: the pure functions on any thread. FindDVDLocation and ListDVD run mplayer or ask the
// user on the calling thread (the DVD window's GUI thread, or sonvexa-convert's main thread), and
// call `ask`, `locateMPlayer`, `pump` and `stop` there.
// Failure: TitleCount and ListDVD throw EConvertError (platform/Text.h) for a title count that is
// not a number, and ListDVD throws EProcessError when mplayer cannot be started; a missing mplayer
// or a disc without titles is an outcome of the listing, not an exception.
// Ownership: everything is returned by value; entries are appended to the caller's vector.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sonvexa
{

// Texts of the DVD window, kept letter for letter.
constexpr const char* DVDNoDriveText = "Cant find DVD player";
constexpr const char* DVDNoMPlayerCountText = "Cant find mplayer program, install it (and libdvdcss2)";
constexpr const char* DVDNoMPlayerText = "Cant find mplayer program, install it.";
constexpr const char* DVDDriveQuestionTitle = "Choose DVD device number,default= 0";

// Optical drives are this prefix followed by 0, 1, 2, ...
constexpr const char* DefaultDrivePrefix = "/dev/sr";

namespace DvdTracks
{

// Counts prefix0, prefix1, ... up to the first that does not exist (a gap ends the count).
int CountOpticalDrives(const std::string& drivePrefix);

// Asks which drive to use: title, prompt and preset text in, the entered text out. False when the
// user did not confirm (drive 0 is then used).
using TAskDriveNumber =
    std::function<bool(const std::string& title, const std::string& prompt, std::string& text)>;

// The DVD location: `current` unchanged when it names an existing file or directory; otherwise
// the only drive, or with several drives the one the user names (drive 0 when the answer is not
// a number or names no drive). Empty when there is no drive at all. Any thread; `ask` runs on the
// calling thread.
std::string FindDVDLocation(const std::string& current, const std::string& drivePrefix,
                            const TAskDriveNumber& ask);

// mplayer's arguments to count the titles and to describe title `title`. Both ask for no audio
// and no video output, so the report describes the disc and not this machine's sound card.
std::vector<std::string> TitleCountArguments(const std::string& device);
std::vector<std::string> TitleInfoArguments(const std::string& device, int title);

// The number in the first line containing "titles on this" (between its first 10 characters
// and the blank before "titles on this"); -1 when there is no such line. Throws EConvertError
// (platform/Text.h) when that text is not a number.
int TitleCount(const std::vector<std::string>& report);

// Appends the entries of title `title` from its report: "Title N, no audio" for a report with a
// " no sound" line or a length starting with "0", else "Title N, Length L sec. , S" for every
// line S containing "audio stream".
void FindAudioStreams(int title, const std::vector<std::string>& report, std::vector<std::string>& entries);

// Splits an entry into its title number and its aid (the number after the last "aid:" up to the
// final full stop, any length). Both empty for an entry without "Title ", "aid:" or ", ", and
// both empty when either part is not a plain number.
void getTitleAndAid(const std::string& entry, std::string& title, std::string& aid);

// "dts", "ac3", "mp2" or "mlp", the first of them found in the entry (copied as it is), else
// "wav" (decoded).
std::string FormatWord(const std::string& entry);

// mplayer's arguments to dump (word other than "wav") or decode to WAV the stream `aid` of title
// `title` into `fileName`. The decoder's file option counts the name's bytes.
std::vector<std::string> RipArguments(const std::string& word, const std::string& fileName,
                                      const std::string& device, const std::string& title,
                                      const std::string& aid);

enum class TDVDListOutcome
{
    Listed,          // every title was asked (Entries may still be empty)
    NoMPlayerCount,  // no mplayer when the titles were to be counted
    NoMPlayerTitles, // no mplayer when a title was to be described
    NoTitles,        // no "titles on this" line: no disc, unreadable disc, no report
    Stopped,         // `stop` answered true between two titles
};

struct TDVDListing
{
    TDVDListOutcome Outcome = TDVDListOutcome::NoTitles;
    int Titles = 0;
    std::vector<std::string> Entries;
};

// Counts the titles of `device` and lists every title's entries with mplayer. `locateMPlayer` is
// asked before each run (empty: missing). pump() runs before every read while mplayer runs (GUI
// callers); `stop` is asked between titles. Reports of fewer than three lines are echoed to
// standard output. Throws EProcessError when mplayer cannot be started and EConvertError when the
// title count is not a number.
TDVDListing ListDVD(const std::string& device, const std::function<std::string()>& locateMPlayer,
                    const std::function<void()>& pump, const std::function<bool()>& stop = {});

} // namespace DvdTracks
} // namespace sonvexa
