#include "sources/mediafileread_gtk.h"

#include "commands/CommandoRegel_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "sources/Extraction.h"

namespace sonvexa
{
namespace
{

struct TBusy
{
    explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
    ~TBusy() { Flag = false; }
    bool& Flag;
};

} // namespace

TMediaFileGetInfo::TMediaFileGetInfo()
    : Label1("Title number,audio track"), ListBox1("ListBox1"), Pump(ProcessPendingEvents)
{
    set_name("MediaFileGetInfo");
    set_title("MediaFileGetInfo");
    set_default_size(865, 514);
    Label1.set_name("Label1");
    ListBox1.set_size_request(727, 352);
    SetUpButton(Button1, "Button1", "Rip selected DTS, ac3 or lpcm");
    Button1.set_size_request(255, 60);
    SetUpButton(Button2, "Button2", "Cancel");
    Button2.set_size_request(159, 57);
    Layout.put(Label1, 24, 24);
    Layout.put(ListBox1, 24, 56);
    Layout.put(Button1, 24, 432);
    Layout.put(Button2, 592, 432);
    add(Layout);
    Layout.show_all();
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TMediaFileGetInfo::Button1Click));
    Button2.signal_clicked().connect(sigc::mem_fun(*this, &TMediaFileGetInfo::Button2Click));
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
    if (Busy)
        return;
    const int index = ListBox1.ItemIndex();
    if (index < 0)
    {
        ShowMessage("Select an audio stream in the list first.");
        return;
    }
    TBusy busy(Busy);
    const std::string entry = ListBox1.Items()[static_cast<std::size_t>(index)];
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
    if (!SaveDialog1.Execute())
    {
        CloseModal(mrCancel);
        return;
    }
    const std::string target = AbsolutePath(SaveDialog1.FileName);
    const std::string refusal = TargetRefusal(target, MediaFileName, DVDDevice);
    if (!refusal.empty())
    {
        ShowMessage(refusal);
        return;
    }

    const TLogWindow log = CreateLogWindow();
    hide();
    TProcess process;
    process.Executable = FFmpegPath;
    process.Parameters = mediafileread::ExtractArguments(MediaFileName, specifier, copy, target);
    const auto tail = std::make_shared<TTailLog>(log);
    TExtractResult result;
    try
    {
        result = RunExtraction(process, ReadAudioStreamCaption, tail, Pump, target, "ffmpeg");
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
    if (!result.Complete)
        ShowMessage(result.Message);
    DestroyExtractionLog(log);
    CloseModal(result.Complete ? mrOk : mrCancel);
}

void TMediaFileGetInfo::Button2Click()
{
    CloseModal(mrCancel);
}

} // namespace sonvexa
