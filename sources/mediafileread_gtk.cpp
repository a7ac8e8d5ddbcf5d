/*
 * Lists the audio streams of a media file like the media-file window, but Button1Click runs the
 * save dialog, the target check and the extraction itself. The form hides while RunExtraction
 * tails ffmpeg's output into a log window. It then closes with mrOk or mrCancel, depending on
 * whether the extraction completed, or shows itself again if an exception is thrown.
 */
#include "sources/mediafileread_gtk.h"

#include "commands/CommandoRegel_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "sources/Extraction.h"

namespace sonvexa
{

TMediaFileGetInfo::TMediaFileGetInfo()
    : TListingForm("MediaFileGetInfo", 865, 514, 432, 57), Pump(ProcessPendingEvents)
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TMediaFileGetInfo::Button1Click));
    FormCreate();
}

void TMediaFileGetInfo::FormCreate()
{
    SaveDialog1.InitialDir = HomeDirectory();
}

void TMediaFileGetInfo::FormShow()
{
    if (Busy)
        return;
    TBusy busy(Busy);
    const std::vector<std::string> entries = mediafileread::ListMediaFile(FFmpegPath, MediaFileName, Pump);
    ListBox1.SetItems(entries);
    if (entries.empty())
    {
        ShowMessage(MediaNoAudioText);
        CloseModal(mrCancel);
    }
}

void TMediaFileGetInfo::getTitleAndAid(const std::string& entry, std::string& title, std::string& aid)
{
    mediafileread::getTitleAndAid(entry, title, aid);
}

void TMediaFileGetInfo::Button1Click()
{
    std::string entry;
    if (!SelectedEntry("Select an audio stream in the list first.", entry))
        return;
    TBusy busy(Busy);
    std::string title, specifier;
    getTitleAndAid(entry, title, specifier);
    bool copy = false;
    const std::string word = mediafileread::FormatWord(entry, copy);
    if (specifier.empty())
    {
        CloseModal(mrCancel);
        return;
    }
    SaveDialog1.Filter = word + "|*." + word;
    SaveDialog1.DefaultExt = word;
    SaveDialog1.FileName = "noname";
    // Cancelling the save dialog closes the whole window, not just the dialog.
    if (!SaveDialog1.Execute())
    {
        CloseModal(mrCancel);
        return;
    }
    const std::string target = AbsolutePath(SaveDialog1.FileName);
    // A refused target shows the reason and leaves the window open; the dialog runs again only
    // when the button is pressed again.
    const std::string refusal = TargetRefusal(target, MediaFileName, DVDDevice);
    if (!refusal.empty())
    {
        ShowMessage(refusal);
        return;
    }

    const TLogWindow log = CreateLogWindow();
    // The form stays hidden during the extraction, so only the log window shows progress.
    hide();
    TExtraction extraction;
    extraction.Executable = FFmpegPath;
    extraction.ToolName = "ffmpeg";
    extraction.Arguments = [source = MediaFileName, specifier, copy](const std::string& file)
    { return mediafileread::ExtractArguments(source, specifier, copy, file); };
    extraction.Target = target;
    extraction.Announcer = "the file";
    extraction.FFmpeg = FFmpegPath;
    const auto tail = std::make_shared<TTailLog>(log);
    TExtractResult result;
    try
    {
        // Reading the length sits inside the try, so an exception there is handled like one from
        // RunExtraction.
        extraction.AnnouncedSeconds = ReadAnnouncedSeconds(FFmpegPath, MediaFileName, specifier, Pump);
        result = RunExtraction(extraction, tail, Pump);
    }
    catch (const std::exception& e)
    {
        DestroyExtractionLog(log);
        KeepListOnShow = true; // back as it was, not listed again
        show();
        present();
        ShowMessage(e.what());
        return;
    }
    // The message appears while the log window still exists; the log window is destroyed
    // afterwards, whether the extraction completed or not.
    if (!result.Complete)
        ShowMessage(result.Message);
    DestroyExtractionLog(log);
    CloseModal(result.Complete ? mrOk : mrCancel);
}

} // namespace sonvexa
