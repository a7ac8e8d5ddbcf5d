#include "app/MainWindow_gtk.h"

#include "app/MainWindowRules.h"
#include "convert/StartJob.h"
#include "gui/LogWindow_gtk.h"
#include "hrtfdesigner/gtk/DesignerWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/gtk/DvdWindow_gtk.h"
#include "sources/gtk/MediaFileWindow_gtk.h"

namespace sonvexa
{

namespace
{

// Help texts of the four tab pages, one entry per memo line, kept letter for letter.
const std::vector<std::string> Memo3Lines = {
    "Button \"Convert to Headphone file\"",
    "Converts audio file (dts,ac3,wav,mp3 etc) to",
    "binaural recording, only useable with headphone.",
    "Can convert almost every format and channels between 2 and 6 (5.1)",
    "Multi File Selection!",
    "",
    "",
    "Button \"Convert to Speaker audio\"",
    "Converts audio file (dts,ac3,wav,mp3 etc) to",
    "stereo audio, playable with two speakers.",
    "",
    "Button \"Select HRTF File\": Can load a new HRTF File (First to be created with the Create HRTF Tab, "
    "for "
    "most people to difficult)",
};

const std::vector<std::string> Memo2Lines = {
    "Button \"Sofalize\" To convert audio files to binaural with the sofalizer function of ffmpeg(Multi File "
    "Selection).",
    "",
    "Radius:Radius option of Sofalizer. Between 0 and 3.",
    "",
    "SofaFile: The sofa file used by the sofalizer. Can be chosen with \"Select Sofa File\"",
    "",
    "Button \"Select Sofe File\": Open file dialog to choose Sofa file. (Example:Google \"ClubFritz1.sofa\")",
    "",
    "When \"default.sofa\" file exists in home directory in linux: ( /home/username/default.sofa), then this "
    "file will automatic load at the start of the program.",
    "When \"default.sofa\" file exists in \"sofamap\" directory in windows (sub-directory of application "
    "map), "
    "then this file will automatic load at the start of the program.",
    "",
    "Type:Type option of sofalizer.",
};

const std::vector<std::string> Memo4Lines = {
    "Button \"Extract audio from DVD\"",
    "Opens window where you can select an audio track.",
    "It will choose the right DVD player automatically.",
    "Best choice      :dts(5.1) track",
    "second choice :ac3(5.1) track",
    "bad choice       :dts or ac3 or lpcm in stereo",
    "extracted audio track will be saved in dts,ac3 or wav format",
    "",
    "",
    "Button \"Select DVD Map\": If the automatic search function of the program not working, you can select "
    "the right directory (Linux) or letter. (windows X:).",
    "",
    "Button\"Extract audio from file\": Extract audio from mp4,webm,iso,vob and other. Select the right "
    "stream.",
};

const std::vector<std::string> Memo5Lines = {
    "Button \"Create HRTF\":Opens a dialog window to create HRTF, used by the \"Convert to Binaural\" Tab.",
    "",
    "If default.hrtf in home directory exists (Linux:  /home/username/default.hrtf), it will automatic "
    "selected for use. If it not exists, the internal default.hrtf will be used.",
};

// Shows the main window again when a handler that hid it is left by an exception, so the program
// never goes on without any window.
class TShowAgainOnError
{
public:
    explicit TShowAgainOnError(Gtk::Window& window) : Window(window), Count(std::uncaught_exceptions()) {}
    ~TShowAgainOnError()
    {
        if (std::uncaught_exceptions() > Count)
            Window.show();
    }

private:
    Gtk::Window& Window;
    int Count;
};

} // namespace

TMainWindow::TMainWindow(const std::vector<std::string>& args, TOtherWindows& others, TJobHost& host)
    : HRTF(THrtfSet::CreateFromFile("")), HRTFName("HRTFName", "HRTFName", "Default", 220),
      Memo3("Memo3", Memo3Lines, 820, 380), Radius("Radius", "Radius", "1", 100),
      RadioGroup1("RadioGroup1", "Type", {"freq", "time"}), SofaFile("SofaFile", "SofaFile", "", 540),
      Memo2("Memo2", Memo2Lines, 820, 330), Label1("DVD map, empty is automatic search"),
      Memo4("Memo4", Memo4Lines, 820, 380), Memo5("Memo5", Memo5Lines, 820, 430), Pump(ProcessPendingEvents),
      Others(others), Host(host), SofaFileText(SofaFile.Edit), Edit3Text(Edit3)
{
    set_name("Form1");
    set_title("Sonvexa 3.5 (Multi File Selection)");
    set_default_size(877, 596);

    SetUpControls();
    LayOutPages();
    // A single conversion runs with its log window minimised; this line keeps it from being
    // invisible. Polled, as RunningJobs changes inside the jobs' calls into this thread.
    StatusTimer = Glib::signal_timeout().connect(
        [this]
        {
            UpdateStatusLine();
            return true;
        },
        250);

    ConnectButtons();

    OpenDialog2.Title = "Open sound file (Multi File Selection)";
    OpenDialog2.AllowMultiSelect = true;
    OpenDialog2.FileMustExist = true;
    OpenDialog5.Title = "Open existing multimedia file ";

    FormCreate(args);
}

void TMainWindow::SetUpControls()
{
    // Captions and hints are kept letter for letter. Hints are set but not shown in this window.
    SetUpButton(Button2, "Button2", "Convert to HeadPhone audio");
    SetHiddenHint(Button2, "Convert 5.1 audio file to binaural stereo file for headphone listening.");
    SetUpButton(Button3, "Button3", "Convert to Speaker(stereo) audio");
    SetHiddenHint(Button3, "Convert 5.1 audio file to ordinary stereo file.");
    SetHiddenHint(HRTFName.Edit, "Name of human ratio transfer function which is loaded");
    SetUpButton(Button5, "Button5", "Select HRTF File");
    SetHiddenHint(Button5, "Select a humanratio transfer file");
    SetUpButton(Button7, "Button7", "Sofalize");
    RadioGroup1.SetItemIndex(0);
    SetUpButton(Button8, "Button8", "Select Sofa File");
    SetUpButton(Button1, "Button1", "Extract audio from DVD");
    SetHiddenHint(Button1, "Extract audio files from DVD.");
    SetUpButton(Button9, "Button9", "Extract audio from file");
    Label1.set_name("Label1");
    Edit3.set_name("Edit3");
    Edit3.set_size_request(300, -1);
    SetUpButton(Button4, "Button4", "Select DVD Map");
    SetHiddenHint(Button4, "Some programs can mount an image file of DVD, here you can select the map of "
                           "mounting point.");
    SetUpButton(Button6, "Button6", "Create HRTF");
    SetHiddenHint(Button6, "create a human transfer file");

    for (Gtk::Button* button : {&Button2, &Button3, &Button1, &Button9})
        button->set_size_request(300, 40);
    for (Gtk::Button* button : {&Button5, &Button8, &Button4})
        button->set_size_request(180, 30);
    for (Gtk::Button* button : {&Button7, &Button6})
        button->set_size_request(200, 40);
    RadioGroup1.set_size_request(120, 90);
}

void TMainWindow::LayOutPages()
{
    TabSheet1.set_name("TabSheet1");
    TabSheet1.put(Button2, 24, 24);
    TabSheet1.put(Button3, 24, 80);
    TabSheet1.put(HRTFName, 360, 24);
    TabSheet1.put(Button5, 600, 44);
    TabSheet1.put(Memo3, 24, 140);

    TabSheet2.set_name("TabSheet2");
    TabSheet2.put(Button7, 24, 24);
    TabSheet2.put(Radius, 260, 24);
    TabSheet2.put(RadioGroup1, 400, 12);
    TabSheet2.put(SofaFile, 24, 112);
    TabSheet2.put(Button8, 600, 132);
    TabSheet2.put(Memo2, 24, 190);

    TabSheet3.set_name("TabSheet3");
    TabSheet3.put(Button1, 24, 24);
    TabSheet3.put(Button9, 24, 80);
    TabSheet3.put(Label1, 360, 24);
    TabSheet3.put(Edit3, 360, 48);
    TabSheet3.put(Button4, 680, 44);
    TabSheet3.put(Memo4, 24, 140);

    TabSheet4.set_name("TabSheet4");
    TabSheet4.put(Button6, 24, 24);
    TabSheet4.put(Memo5, 24, 90);

    Pages.set_name("PageControl1");
    Pages.append_page(TabSheet1, "Convert to Binaural");
    Pages.append_page(TabSheet2, "Convert with Sofalizer");
    Pages.append_page(TabSheet3, "Extract audio from DVD/File");
    Pages.append_page(TabSheet4, "Create HRTF");
    // Help texts are read, not edited, and wrap at the memo's width.
    for (TMemo* memo : {&Memo2, &Memo3, &Memo4, &Memo5})
    {
        memo->View.set_editable(false);
        memo->View.set_cursor_visible(false);
        memo->View.set_wrap_mode(Gtk::WRAP_WORD);
        memo->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    }
    StatusLine.set_name("StatusLine");
    StatusLine.set_alignment(0.0f, 0.5f);
    StatusLine.set_padding(8, 2);
    OutcomeLine.set_name("OutcomeLine");
    OutcomeLine.set_alignment(0.0f, 0.5f);
    OutcomeLine.set_padding(8, 2);
    OutcomeLine.set_selectable(true); // a kept file's name can be copied
    Layout.pack_start(Pages, Gtk::PACK_EXPAND_WIDGET);
    Layout.pack_start(StatusLine, Gtk::PACK_SHRINK);
    Layout.pack_start(OutcomeLine, Gtk::PACK_SHRINK);
    add(Layout);
    Layout.show_all();
}

void TMainWindow::ConnectButtons()
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button1Click));
    Button2.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button2Click));
    Button3.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button3Click));
    Button4.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button4Click));
    Button5.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button5Click));
    Button6.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button6Click));
    Button7.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button7Click));
    Button8.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button8Click));
    Button9.signal_clicked().connect(sigc::mem_fun(*this, &TMainWindow::Button9Click));

    // Files dropped from a file manager start a headphone conversion, as "Open With" does.
    std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list")};
    drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    signal_drag_data_received().connect(sigc::mem_fun(*this, &TMainWindow::OnDragDataReceived));
}

TMainWindow::~TMainWindow()
{
    StatusTimer.disconnect();
    GivenFilesIdle.disconnect();
}

void TMainWindow::OnDragDataReceived(const Glib::RefPtr<Gdk::DragContext>&, int, int,
                                     const Gtk::SelectionData& data, guint, guint)
{
    // The toolkit finishes the drop itself (DEST_DEFAULT_ALL) once this returns.
    if (data.get_length() > 0)
        FilesDropped(data.get_data_as_string());
}

void TMainWindow::FilesDropped(const std::string& uriList)
{
    ConvertGivenFilesLater(FilesFromUriList(uriList));
}

void TMainWindow::ConvertGivenFilesLater(const std::vector<std::string>& files)
{
    if (files.empty())
        return;
    GivenFilesIdle.disconnect();
    GivenFilesIdle = Glib::signal_idle().connect(
        [this, files]
        {
            ConvertGivenFiles(files);
            return false;
        });
}

void TMainWindow::AddOutcomeLines(const std::vector<std::string>& lines)
{
    constexpr std::size_t ShownLines = 4; // the latest; the window does not grow without end
    Outcomes.insert(Outcomes.end(), lines.begin(), lines.end());
    if (Outcomes.size() > ShownLines)
        Outcomes.erase(Outcomes.begin(), Outcomes.end() - ShownLines);
    std::string text;
    for (const std::string& line : Outcomes)
        text += (text.empty() ? "" : "\n") + line;
    OutcomeLine.set_text(MakeValidUtf8(text));
}

void TMainWindow::ClearOutcomeLine()
{
    Outcomes.clear();
    OutcomeLine.set_text("");
}

void TMainWindow::UpdateStatusLine()
{
    const std::string text = RunningConversionsText(RunningJobs);
    if (StatusLine.get_text().raw() != text)
        StatusLine.set_text(text);
}

void TMainWindow::SetHRTF(const THrtfSet& set, bool showName)
{
    HRTF = set;
    if (showName)
        HRTFName.Edit.set_text(MakeValidUtf8(HRTF.Name));
}

void TMainWindow::FormCreate(const std::vector<std::string>& args)
{
    // 1. No ffmpeg beside the program: the program ends at once, without a message.
    FFmpegPath = FindFFmpeg();
    if (FFmpegPath.empty())
    {
        ClosedAtStart = true;
        return;
    }

    // 2. and 3. What the save dialog offers.
    const TCommandLineOptions options = ParseCommandLine(args);
    const TSaveFormat format = SaveFormatForOption(options.Format);
    SaveDialog2.Filter = SaveDialog2Filter;
    SaveDialog2.DefaultExt = format.DefaultExt;
    SaveDialog2.FilterIndex = format.FilterIndex;

    // 4. The job limit.
    MaxJobs = MaxJobsFromOption(options.Multi);
    DescribedRoad = options.DescribedRoad;
    AcceptShort = options.AcceptShort;

    // 5. to 8. The SOFA file and the HRTF set.
    const bool sofaFromOption = ApplySofaOption(options.Sofa);
    LoadStartHrtf(options.Hrtf);
    if (!sofaFromOption)
        ApplyHomeSofa();

    // 9.
    Radius.Edit.set_text(CurrentSofaRadius);

    // Files named on the command line (a file manager's "Open With"): once the main loop runs.
    ConvertGivenFilesLater(options.Files);
}

bool TMainWindow::ApplySofaOption(const std::optional<std::string>& sofa)
{
    try
    {
        if (sofa && IsUsableOptionFile(*sofa, ".sofa"))
        {
            SofaFileText.Set(*sofa);
            CurrentSofaFile = *sofa;
            return true;
        }
    }
    catch (...)
    {
    }
    return false;
}

void TMainWindow::LoadStartHrtf(const std::optional<std::string>& hrtf)
{
    // 6. An HRTF file named on the command line; one that cannot be used is told, and default.hrtf
    // is tried as if none had been named.
    std::string problems;
    if (hrtf && IsUsableOptionFile(*hrtf, ".hrtf"))
    {
        std::string problem;
        const THrtfSet set = LoadHrtfOrBuiltIn(*hrtf, problem);
        if (problem.empty())
        {
            SetHRTF(set, true);
            return;
        }
        problems = problem;
    }
    // 7. default.hrtf from the home directory, else the built-in set.
    const std::string path = HomeDirectory() + "default.hrtf";
    std::string problem;
    SetHRTF(FileExists(path) ? LoadHrtfOrBuiltIn(path, problem) : THrtfSet::CreateFromFile(""), true);
    if (!problem.empty())
        problems += (problems.empty() ? "" : "\n") + problem;
    // Told once the window is up, without holding the start.
    if (!problems.empty())
        ShowFailureNotice(problems);
}

void TMainWindow::ApplyHomeSofa()
{
    // 8. default.sofa from the home directory.
    const std::string path = HomeDirectory() + "default.sofa";
    if (FileExists(path))
    {
        SofaFileText.Set(path);
        CurrentSofaFile = path;
    }
}

bool TMainWindow::FormCloseQuery()
{
    if (RunningJobs > 0)
    {
        ShowMessage("Convert actions are stil running");
        return false;
    }
    return true;
}

bool TMainWindow::on_delete_event(GdkEventAny*)
{
    if (FormCloseQuery())
    {
        hide();
        // The program's loop is not bound to this window (hiding it is routine during a
        // conversion or an extraction), so closing it must end the loop explicitly.
        if (Gtk::Main::level() > 0)
            Gtk::Main::quit();
    }
    return true;
}

void TMainWindow::Button2Click()
{
    ConvertButtonClick(ConvertModeHeadphone);
}

void TMainWindow::Button3Click()
{
    ConvertButtonClick(ConvertModeSpeaker);
}

void TMainWindow::Button7Click()
{
    // The file tested is the current setting, not a path typed into SofaFile by hand.
    if (!FileExists(CurrentSofaFile))
    {
        ShowMessage("To Sofalize first Select Sofa File");
        return;
    }
    CurrentSofaType = RadioGroup1.ItemIndex() == 0 ? "freq" : "time";
    CurrentSofaRadius = NormaliseSofaRadius(Radius.Edit.get_text().raw());
    Radius.Edit.set_text(CurrentSofaRadius);
    CurrentSofaFile = SofaFileText.Get();
    ConvertButtonClick(ConvertModeSofa);
}

void TMainWindow::Button8Click()
{
    OpenDialog3.Filter = "sofa|*.sofa";
    OpenDialog3.DefaultExt = "sofa";
    OpenDialog3.FilterIndex = 0;
    OpenDialog3.InitialDir = HomeDirectory();
    if (!OpenDialog3.Execute())
        return;
    CurrentSofaFile = OpenDialog3.FileName;
    SofaFileText.Set(OpenDialog3.FileName);
}

void TMainWindow::Button5Click()
{
    OpenDialog3.Filter = "HRTF|*.hrtf";
    OpenDialog3.DefaultExt = "hrtf";
    OpenDialog3.FilterIndex = 0;
    OpenDialog3.InitialDir = HomeDirectory();
    if (!OpenDialog3.Execute())
        return;
    // A file that cannot be used leaves the built-in set; the name field shows the set in use and
    // the user is told why.
    std::string problem;
    SetHRTF(LoadHrtfOrBuiltIn(OpenDialog3.FileName, problem), true);
    if (!problem.empty())
        ShowFailureMessage(problem);
}

void TMainWindow::Button6Click()
{
    if (Others.HRTFForm->ShowModal() == mrLoadHRTF)
        SetHRTF(THrtfSet::CreateFromFile(Others.HRTFForm->SaveDialog1.FileName), true);
}

void TMainWindow::Button4Click()
{
    if (SelectDirectoryDialog1.Execute())
        Edit3Text.Set(SelectDirectoryDialog1.FileName);
    else
        Edit3Text.Set("");
}

void TMainWindow::Button1Click()
{
    DVDDevice = Edit3Text.Get();
    TShowAgainOnError showAgain(*this);
    hide();
    Others.DVDRipgetinfo->ShowModal();
    show();
    Edit3Text.Set(DVDDevice);
}

void TMainWindow::Button9Click()
{
    // Opens at home the first time, then where the user last left it (not in "Recently Used").
    if (OpenDialog5.InitialDir.empty())
        OpenDialog5.InitialDir = HomeDirectory();
    if (!OpenDialog5.Execute())
        return;
    TShowAgainOnError showAgain(*this);
    hide();
    Others.MediaFileGetInfo->MediaFileName = OpenDialog5.FileName;
    Others.MediaFileGetInfo->ShowModal();
    show();
}

} // namespace sonvexa
