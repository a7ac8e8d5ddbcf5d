/*
 * Lists the audio streams of MediaFileName on each showing and extracts the selected one with
 * ffmpeg, copied or decoded as MediaFileTracks::FormatWord decides. Button1Click turns the entry
 * into a stream specifier, asks ChooseTarget for a target and hands a TExtraction to RunRip, whose
 * callback fills in the stream's length.
 */
#include "sources/gtk/MediaFileWindow_gtk.h"

#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "sources/Extraction.h"

namespace sonvexa
{

TMediaFileWindow::TMediaFileWindow()
    : TListingFrame("MediaFileGetInfo", 865, 514, 432, 57), Pump(ProcessPendingEvents)
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TMediaFileWindow::Button1Click));
    FormCreate();
}

void TMediaFileWindow::FormCreate()
{
    SaveDialog1.InitialDir = HomeDirectory();
}

void TMediaFileWindow::FormShow()
{
    if (Busy)
        return;
    TBusy busy(Busy);
    const std::vector<std::string> entries = MediaFileTracks::ListMediaFile(FFmpegPath, MediaFileName, Pump);
    ListBox1.SetItems(entries);
    if (entries.empty())
    {
        ShowMessage(MediaNoAudioText);
        CloseModal(mrCancel);
    }
}

void TMediaFileWindow::getTitleAndAid(const std::string& entry, std::string& title, std::string& aid)
{
    MediaFileTracks::getTitleAndAid(entry, title, aid);
}

void TMediaFileWindow::Button1Click()
{
    std::string entry;
    if (!SelectedEntry("Select an audio stream in the list first.", entry))
        return;
    TBusy busy(Busy);
    std::string title, specifier;
    getTitleAndAid(entry, title, specifier);
    bool copy = false;
    // FormatWord also sets copy, which picks both the wording of the log's heading and the copy
    // mode passed to ExtractArguments.
    const std::string word = MediaFileTracks::FormatWord(entry, copy);
    if (specifier.empty())
    {
        CloseModal(mrCancel);
        return;
    }
    std::string target;
    const auto refusal = [this](const std::string& name)
    { return TargetRefusal(name, MediaFileName, DVDDevice); };
    // Only a cancel closes the window; any other outcome that is not Chosen returns with the
    // window still open for another choice.
    const TTargetChoice choice = ChooseTarget(word, refusal, target);
    if (choice == TTargetChoice::Cancelled)
        CloseModal(mrCancel);
    if (choice != TTargetChoice::Chosen)
        return;

    const TLogHandle log = OpenRipLog((copy ? "Copying" : "Decoding") + std::string(" stream ") + specifier +
                                      " (" + word + ") of " + MediaFileName + "\ninto " + target);
    TExtraction extraction;
    extraction.Executable = FFmpegPath;
    extraction.ToolName = "ffmpeg";
    extraction.Arguments = [source = MediaFileName, specifier, copy](const std::string& file)
    { return MediaFileTracks::ExtractArguments(source, specifier, copy, file); };
    extraction.Target = target;
    extraction.Announcer = "the file";
    extraction.FFmpeg = FFmpegPath;
    // The length is not read here; this callback writes AnnouncedSeconds into the TExtraction that
    // RunRip passes to it.
    RunRip(extraction, log, Pump,
           [this, specifier](TExtraction& run)
           { run.AnnouncedSeconds = ReadAnnouncedSeconds(FFmpegPath, MediaFileName, specifier, Pump); });
}

} // namespace sonvexa
