#include "sources/DVDRead_gtk.h"

#include "commands/CommandoRegel_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "sources/Extraction.h"

namespace sonvexa
{
namespace
{

// Clears a flag when the scope ends, also by an exception.
struct TBusy
{
    explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
    ~TBusy() { Flag = false; }
    bool& Flag;
};

} // namespace

TDVDRipgetinfo::TDVDRipgetinfo()
    : Label1("Title number,audio track"), ListBox1("ListBox1"), LocateMPlayer(FindMPlayer),
      InputQuery(GtkInputQuery), Pump(ProcessPendingEvents)
{
    set_name("DVDRipgetinfo");
    set_title("DVDRipgetinfo");
    set_default_size(772, 502);
    Label1.set_name("Label1");
    ListBox1.set_size_request(727, 352);
    SetUpButton(Button1, "Button1", "Rip selected DTS, ac3 or lpcm");
    Button1.set_size_request(255, 60);
    SetUpButton(Button2, "Button2", "Cancel");
    Button2.set_size_request(159, 60);
    Layout.put(Label1, 24, 24);
    Layout.put(ListBox1, 24, 56);
    Layout.put(Button1, 24, 424);
    Layout.put(Button2, 592, 424);
    add(Layout);
    Layout.show_all();
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TDVDRipgetinfo::Button1Click));
    Button2.signal_clicked().connect(sigc::mem_fun(*this, &TDVDRipgetinfo::Button2Click));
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
    default:
        break; // the list keeps what it showed before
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
    if (Busy)
        return;
    const int index = ListBox1.ItemIndex();
    if (index < 0)
    {
        ShowMessage("Select an audio track in the list first.");
        return;
    }
    TBusy busy(Busy);
    const std::string entry = ListBox1.Items()[static_cast<std::size_t>(index)];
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
    TProcess process;
    process.Executable = mplayer;
    process.Parameters = DVDRead::RipArguments(word, target, DVDDevice, title, aid);
    const auto tail = std::make_shared<TTailLog>(log);
    TExtractResult result;
    try
    {
        result = RunExtraction(process, ReadAudioStreamCaption, tail, Pump, target, "mplayer");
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

void TDVDRipgetinfo::Button2Click()
{
    CloseModal(mrCancel);
}

} // namespace sonvexa
