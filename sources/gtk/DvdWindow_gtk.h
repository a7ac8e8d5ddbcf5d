// The DVD window: lists every audio stream of every title that mplayer reports for the DVD and
// dumps (DTS, AC-3, MPEG audio, MLP) or decodes to WAV (LPCM and the rest) the chosen one, with
// mplayer's output shown live in a log window. Created once at start-up and shown modally by the
// main window. GUI thread only; mplayer runs on the GUI thread while pending events are processed,
// so every handler tolerates events (and a closed window) while it waits.
#pragma once

#include "gui/Controls_gtk.h"
#include "gui/Dialogs.h"
#include "sources/DvdTracks.h"
#include "gui/ListingFrame_gtk.h"

#include <functional>
#include <string>

namespace sonvexa
{

class TDvdWindow : public TListingFrame
{
public:
    TDvdWindow();

    void FormCreate();
    // Every showing: finds the DVD (DVDDevice, else the drives) and lists its titles' streams.
    void FormShow() override;
    void FindAudioStreams(int title, const std::vector<std::string>& report,
                          std::vector<std::string>& entries);
    void getTitleAndAid(const std::string& entry, std::string& title, std::string& aid);
    // Rips the selected entry into the file chosen in SaveDialog1.
    void Button1Click();

    // Seams with the described defaults: the drives' name prefix, where mplayer is, the drive
    // number question, and how pending events are processed while mplayer runs.
    std::string DrivePrefix = DefaultDrivePrefix;
    std::function<std::string()> LocateMPlayer;
    DvdTracks::TAskDriveNumber InputQuery;
    std::function<void()> Pump;
};

} // namespace sonvexa
