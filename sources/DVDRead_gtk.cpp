#include "sources/DVDRead_gtk.h"

#include "commands/CommandoRegel_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/Extraction.h"

namespace sonvexa
{

TDVDRipgetinfo::TDVDRipgetinfo()
    : TListingForm("DVDRipgetinfo", 772, 502, 424, 60), LocateMPlayer(FindMPlayer), InputQuery(GtkInputQuery),
      Pump(ProcessPendingEvents)
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TDVDRipgetinfo::Button1Click));
    FormCreate();
}

void TDVDRipgetinfo::FormCreate() {}

void TDVDRipgetinfo::FormShow()
{
    if (Busy)
        return;
    TBusy busy(Busy);
    const std::string location = DVDRead::FindDVDLocation(DVDDevice, DrivePrefix, InputQuery);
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
    const DVDRead::TDVDListing listing = DVDRead::ListDVD(
        DVDDevice, LocateMPlayer, Pump, [this] { return ModalResult != mrNone || !get_visible(); });
    switch (listing.Outcome)
    {
    case DVDRead::TDVDListOutcome::NoMPlayerCount:
        ShowMessage(DVDNoMPlayerCountText);
        break;
    case DVDRead::TDVDListOutcome::NoMPlayerTitles:
        ShowMessage(DVDNoMPlayerText);
        break;
    case DVDRead::TDVDListOutcome::Listed:
        ListBox1.SetItems(listing.Entries);
        break;
    case DVDRead::TDVDListOutcome::NoTitles:
        ShowMessage(MakeValidUtf8("No DVD titles found at " + DVDDevice + "."));
        break;
    default:
        break; // the showing ended while the titles were being listed
    }
}

void TDVDRipgetinfo::FindAudioStreams(int title, const std::vector<std::string>& report,
                                      std::vector<std::string>& entries)
{
    DVDRead::FindAudioStreams(title, report, entries);
}

void TDVDRipgetinfo::getTitleAndAid(const std::string& entry, std::string& title, std::string& aid)
{
    DVDRead::getTitleAndAid(entry, title, aid);
}

void TDVDRipgetinfo::Button1Click()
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
    const std::string word = DVDRead::FormatWord(entry);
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

    const TLogWindow log = CreateLogWindow();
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
    { return DVDRead::RipArguments(word, file, device, title, aid); };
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
