// The media-file window: lists the audio streams ffmpeg reports for one media file and writes the
// chosen one into a file of its own, copied when its format is recognised and decoded to WAV when
// not, with ffmpeg's output shown live in a log window. Created once at start-up and shown
// modally by the main window after it set MediaFileName. GUI thread only; ffmpeg runs on the GUI
// thread while pending events are processed, so the handlers tolerate events while they wait.
#pragma once

#include "gui/Controls_gtk.h"
#include "gui/Dialogs.h"
#include "gui/ListingFrame_gtk.h"
#include "sources/MediaFileTracks.h"

#include <functional>
#include <string>

namespace sonvexa
{

class TMediaFileWindow : public TListingFrame
{
public:
    TMediaFileWindow();

    // The media file, a full path; set before the window is shown.
    std::string MediaFileName;

    void FormCreate();
    // Every showing: lists the audio streams of MediaFileName ("No audio found" closes it).
    void FormShow() override;
    void getTitleAndAid(const std::string& entry, std::string& title, std::string& aid);
    // Extracts the selected stream into the file chosen in SaveDialog1.
    void Button1Click();

    // How pending events are processed while ffmpeg runs.
    std::function<void()> Pump;
};

} // namespace sonvexa
