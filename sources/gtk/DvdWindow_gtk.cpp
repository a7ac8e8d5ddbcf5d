/*
 * Lists the audio streams of every title of the DVD on each showing and rips the selected one with
 * mplayer through RunRip, into a rip log window. FormShow finds the drive, stores it in the global
 * DVDDevice and fills ListBox1 from DvdTracks::ListDVD. Button1Click reads the title and aid back
 * out of the chosen entry, asks for a target and hands a TExtraction to RunRip. Events are pumped
 * while mplayer runs, so FormShow checks Busy first and returns when it is set.
 */
#include "sources/gtk/DvdWindow_gtk.h"

#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/Extraction.h"

namespace sonvexa
{

// The three seams start with the real mplayer finder, drive question and event pump; FormCreate
// runs last, after the button is connected.
TDvdWindow::TDvdWindow()
    : TListingFrame("DVDRipgetinfo", 772, 502, 424, 60), LocateMPlayer(FindMPlayer),
      InputQuery(GtkInputQuery), Pump(ProcessPendingEvents)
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
    // DVDDevice is global (the refusal lambda in Button1Click reads it without capturing this), so
    // the location found here stays for later showings and for the media-file window's target
    // check.
    DVDDevice = location;
    // Whatever the list showed belongs to the location listed before; a rip from it would read
    // another disc (or none), so it goes before this location is asked.
    ListBox1.SetItems({});
    // A showing that ends while mplayer runs stops the listing after the current title.
    const DvdTracks::TDVDListing listing = DvdTracks::ListDVD(
        DVDDevice, LocateMPlayer, Pump, [this] { return ModalResult != mrNone || !get_visible(); });
    // Every case that only shows a message leaves the list empty, since it was cleared above; only
    // Listed fills it.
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
    SaveDialog1.InitialDir = HomeDirectory();
    std::string target;
    // No media file name is given here, unlike in the media-file window; only the device is passed
    // with the name.
    const auto refusal = [](const std::string& name) { return TargetRefusal(name, "", DVDDevice); };
    if (ChooseTarget(word, refusal, target) != TTargetChoice::Chosen)
        return; // the window stays open
    const TLogHandle log = OpenRipLog("Ripping title " + title + ", audio stream " + aid + " (" + word +
                                      ") of the DVD at " + DVDDevice + "\ninto " + target);
    // mplayer is looked up again when the rip starts rather than taken from the listing, so its
    // absence is reported in the log window that is already open.
    const std::string mplayer = LocateMPlayer();
    if (mplayer.empty())
    {
        PostError(log, DVDNoMPlayerText);
        Pump(); // the log window shows the error now
        BringBack(log, "");
        return;
    }
    TExtraction extraction;
    extraction.Executable = mplayer;
    extraction.ToolName = "mplayer";
    // The device is copied into the lambda when the button is clicked, so a later change of the
    // global DVDDevice does not redirect this rip.
    extraction.Arguments = [word, device = DVDDevice, title, aid](const std::string& file)
    { return DvdTracks::RipArguments(word, file, device, title, aid); };
    extraction.Target = target;
    extraction.AnnouncedSeconds = EntryLengthSeconds(entry);
    extraction.Announcer = "the DVD";
    extraction.FFmpeg = FFmpegPath;
    RunRip(extraction, log, Pump);
}

} // namespace sonvexa
