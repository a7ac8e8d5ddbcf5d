#include "sources/gtk/DvdWindow_gtk.h"

#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/Extraction.h"

namespace sonvexa
{

TDvdWindow::TDvdWindow()
    : TListingFrame("DVDRipgetinfo", 772, 502, 424, 60), LocateMPlayer(FindMPlayer), InputQuery(GtkInputQuery),
      Pump(ProcessPendingEvents)
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TDvdWindow::Button1Click));
    FormCreate();
}

void TDvdWindow::FormCreate() {}

void TDvdWindow::FormShow()
{
    if (Busy)
        return;
    TBusy busy(Busy);
    const std::string location = DvdTracks::FindDVDLocation(DVDDevice, DrivePrefix, InputQuery);
    if (location.empty())
    {
        ShowMessage(DVDNoDriveText);
        CloseModal(mrCancel);
        return;
    }
    DVDDevice = location;
    // Whatever the list showed belongs to the location listed before; a rip from it would read
    // another disc (or none), so it goes before this location is asked.
    ListBox1.SetItems({});
    // A showing that ends while mplayer runs stops the listing after the current title.
    const DvdTracks::TDVDListing listing = DvdTracks::ListDVD(
        DVDDevice, LocateMPlayer, Pump, [this] { return ModalResult != mrNone || !get_visible(); });
    switch (listing.Outcome)
    {
    case DvdTracks::TDVDListOutcome::NoMPlayerCount:
        ShowMessage(DVDNoMPlayerCountText);
        break;
    case DvdTracks::TDVDListOutcome::NoMPlayerTitles:
        ShowMessage(DVDNoMPlayerText);
        break;
    case DvdTracks::TDVDListOutcome::Listed:
        ListBox1.SetItems(listing.Entries);
        break;
    case DvdTracks::TDVDListOutcome::NoTitles:
        ShowMessage(MakeValidUtf8("No DVD titles found at " + DVDDevice + "."));
        break;
    default:
        break; // the showing ended while the titles were being listed
    }
}

void TDvdWindow::FindAudioStreams(int title, const std::vector<std::string>& report,
                                      std::vector<std::string>& entries)
{
    DvdTracks::FindAudioStreams(title, report, entries);
}

void TDvdWindow::getTitleAndAid(const std::string& entry, std::string& title, std::string& aid)
{
    DvdTracks::getTitleAndAid(entry, title, aid);
}

void TDvdWindow::Button1Click()
{
    std::string entry;
    if (!SelectedEntry("Select an audio track in the list first.", entry))
        return;
    TBusy busy(Busy);
    std::string title, aid;
    getTitleAndAid(entry, title, aid);
    if (title.empty() || aid.empty())
    {
        CloseModal(mrCancel);
        return;
    }
    const std::string word = DvdTracks::FormatWord(entry);
    SaveDialog1.Filter = word + "|*." + word;
    SaveDialog1.DefaultExt = word;
    SaveDialog1.InitialDir = HomeDirectory();
    SaveDialog1.FileName = "noname";
    if (!SaveDialog1.Execute())
        return;
    const std::string target = AbsolutePath(SaveDialog1.FileName);
    const std::string refusal = TargetRefusal(target, "", DVDDevice);
    if (!refusal.empty())
    {
        ShowMessage(refusal);
        return;
    }

    const TLogHandle log = CreateLogWindow();
    hide();
    auto bringBack = [&](const std::string& message)
    {
        DestroyExtractionLog(log);
        KeepListOnShow = true; // back as it was, not listed again
        show();
        present();
        if (!message.empty())
            ShowMessage(message);
    };
    const std::string mplayer = LocateMPlayer();
    if (mplayer.empty())
    {
        PostError(log, DVDNoMPlayerText);
        Pump(); // the log window shows the error now
        bringBack("");
        return;
    }
    TExtraction extraction;
    extraction.Executable = mplayer;
    extraction.ToolName = "mplayer";
    extraction.Arguments = [word, device = DVDDevice, title, aid](const std::string& file)
    { return DvdTracks::RipArguments(word, file, device, title, aid); };
    extraction.Target = target;
    extraction.AnnouncedSeconds = EntryLengthSeconds(entry);
    extraction.Announcer = "the DVD";
    extraction.FFmpeg = FFmpegPath;
    const auto tail = std::make_shared<TTailLog>(log);
    TExtractResult result;
    try
    {
        result = RunExtraction(extraction, tail, Pump);
    }
    catch (const std::exception& e)
    {
        bringBack(e.what());
        return;
    }
    // Told before the log window goes away, so its lines can still be read.
    if (!result.Complete)
        ShowMessage(result.Message);
    CloseModal(result.Complete ? mrOk : mrCancel);
    DestroyExtractionLog(log);
}

} // namespace sonvexa
