// The main window with real widgets: start-up with its options and default files, every caption and
// help text, the handlers of the four pages, refusing to close, and the one place that shows an
// exception a handler did not catch.
#include "app/Application_gtk.h"
#include "convert/ConversionJob.h"
#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonvexa
{
namespace
{

using test::Pick;
using test::Scripted;
using test::WhenThen;

// Lines of a text HRTF file in the layout the loader accepts. The second line is the set's name,
// which tests read back from HRTFName and HRTF.Name.
std::vector<std::string> HrtfFile(const std::string& name)
{
    return {"Sonvexa HRTF file versie 2",
            name,
            "1.59e-4",
            "6.00e-4",
            "16384",
            "44100",
            " ",
            "512",
            "2",
            "00000 0.850 0.700",
            "24000 0.250 0.060"};
}

// A .hrtf with the right header whose count line is not a number: loading it raises.
std::vector<std::string> BrokenHrtfFile()
{
    // Same header as HrtfFile, but the count line holds "x" where HrtfFile has "2", and the lines
    // after it are left out.
    return {"Sonvexa HRTF file versie 2", "Broken", "1.59e-4", "6.00e-4", "16384", "44100", " ", "512", "x"};
}

// Resets process-wide settings that every window and job reads, so one test's SOFA file, radius,
// type, DVD device or job count cannot reach the next. "1" and "freq" match what the main window
// shows at start.
void ResetSettings()
{
    CurrentSofaFile.clear();
    CurrentSofaRadius = "1";
    CurrentSofaType = "freq";
    DVDDevice.clear();
    RunningJobs = 0;
}

// Sends the title-bar close to a window, as the window manager would.
void ShowAndSendDelete(Gtk::Window& window)
{
    // The window is shown and the loop pumped first, so it is mapped before the delete event
    // reaches it.
    window.show();
    test::PumpFor(50);
    test::SendDelete(window);
}

// ---- start-up ----------------------------------------------------------------------------------

struct TStartCase
{
    const char* Name;
    std::vector<std::string> Args; // "{dir}" is replaced by the scratch directory
    // Whether a default.sofa is written into the scratch home before start-up.
    bool HomeSofa;
    std::vector<std::string> HomeHrtf; // empty: none
    // Expected one-based index into the save dialog's "wav|mp3|flac|opus" filter: 1 is wav, 2 is
    // mp3, 3 is flac.
    int FilterIndex;
    const char* DefaultExt;
    // Expected MaxJobs: 0 with no option or a non-number, 8 for "-m 20", and 1 for "--multi=0".
    int MaxJobs;
    const char* SofaText; // "{dir}" / "{home}" replaced
    const char* HRTFName;
};

class StartUp : public ::testing::TestWithParam<TStartCase>
{
};

// Replaces every occurrence of "{dir}" and then of "{home}". Each search starts again from the
// beginning of the text.
std::string Expand(std::string text, const std::string& dir, const std::string& home)
{
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{home}", home}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
}

TEST_P(StartUp, ReadsOptionsAndDefaultFiles)
{
    const TStartCase& c = GetParam();
    ResetSettings();
    test::TScratchDir dir;
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home);
    // HOME is set to the scratch home so start-up looks for default.sofa and default.hrtf there.
    test::THomeDir homeGuard(home);
    // my.HRTF and my.txt have the same valid content. Only the extension differs, so the cases
    // show that an upper-case .HRTF is loaded while a .txt is passed over.
    test::WriteLines(dir.File("my.HRTF"), HrtfFile("MyHead"));
    test::WriteLines(dir.File("my.txt"), HrtfFile("TxtHead"));
    test::WriteLines(dir.File("other.sofa"), {"sofa"});
    if (c.HomeSofa)
        test::WriteLines(home + "/default.sofa", {"sofa"});
    if (!c.HomeHrtf.empty())
        test::WriteLines(home + "/default.hrtf", c.HomeHrtf);

    std::vector<std::string> args;
    for (const std::string& arg : c.Args)
        args.push_back(Expand(arg, dir.Dir, home));
    const auto app = CreateApplication(args);
    TMainWindow& form = *app->Form1;
    // ClosedAtStart false means start-up went on to build the window instead of ending the
    // program.
    ASSERT_FALSE(form.ClosedAtStart);
    EXPECT_EQ(FFmpegPath, ProgramDirectory() + "ffmpeg");
    EXPECT_EQ(form.SaveDialog2.Filter, "wav|*.wav|mp3|*.mp3|flac|*.flac|opus|*.opus");
    EXPECT_EQ(form.SaveDialog2.FilterIndex, c.FilterIndex);
    EXPECT_EQ(form.SaveDialog2.DefaultExt, c.DefaultExt);
    EXPECT_EQ(form.MaxJobs, c.MaxJobs);
    const std::string sofa = Expand(c.SofaText, dir.Dir, home);
    EXPECT_EQ(form.SofaFile.Edit.get_text(), sofa);
    EXPECT_EQ(CurrentSofaFile, sofa);
    EXPECT_EQ(form.HRTFName.Edit.get_text(), c.HRTFName);
    EXPECT_EQ(form.HRTF.Name, c.HRTFName);
    EXPECT_EQ(form.Radius.Edit.get_text(), "1");
}

// The cases show several rules. An unknown format ("ogg") leaves flac. Of two format options the
// later one wins (opus then wav gives wav). A .txt HRTF or a wrong-typed or missing SOFA option
// falls back to the home default where one exists, and otherwise to the built-in "Default" or an
// empty SOFA field.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    ::testing::Values(
        TStartCase{"NoOptions", {}, false, {}, 3, "flac", 0, "", "Default"},
        TStartCase{"FormatMp3Short", {"-f", "mp3"}, false, {}, 2, "mp3", 0, "", "Default"},
        TStartCase{"FormatFlacLongUpper", {"--format=FLAC"}, false, {}, 3, "flac", 0, "", "Default"},
        TStartCase{"FormatOggLeavesFlac", {"-f", "ogg"}, false, {}, 3, "flac", 0, "", "Default"},
        TStartCase{"FormatWavAndOpus", {"-f", "opus", "--format=wav"}, false, {}, 1, "wav", 0, "", "Default"},
        TStartCase{"Multi20", {"-m", "20"}, false, {}, 3, "flac", 8, "", "Default"},
        TStartCase{"Multi0", {"--multi=0"}, false, {}, 3, "flac", 1, "", "Default"},
        TStartCase{"MultiNotNumber", {"-m", "x"}, false, {}, 3, "flac", 0, "", "Default"},
        TStartCase{"HrtfOptionUpperExt",
                   {"-r", "{dir}/my.HRTF"},
                   false,
                   HrtfFile("HomeHead"),
                   3,
                   "flac",
                   0,
                   "",
                   "MyHead"},
        TStartCase{"HrtfOptionTxtUsesHome",
                   {"--hrtf={dir}/my.txt"},
                   false,
                   HrtfFile("HomeHead"),
                   3,
                   "flac",
                   0,
                   "",
                   "HomeHead"},
        TStartCase{"HrtfOptionTxtNoHome", {"-r", "{dir}/my.txt"}, false, {}, 3, "flac", 0, "", "Default"},
        TStartCase{
            "HomeHrtfThatRaisesGivesBuiltIn", {}, false, BrokenHrtfFile(), 3, "flac", 0, "", "Default"},
        TStartCase{"SofaFromHome", {}, true, {}, 3, "flac", 0, "{home}/default.sofa", "Default"},
        TStartCase{"SofaOptionSkipsHome",
                   {"-s", "{dir}/other.sofa"},
                   true,
                   {},
                   3,
                   "flac",
                   0,
                   "{dir}/other.sofa",
                   "Default"},
        TStartCase{"SofaOptionMissingUsesHome",
                   {"--sofa={dir}/gone.sofa"},
                   true,
                   {},
                   3,
                   "flac",
                   0,
                   "{home}/default.sofa",
                   "Default"},
        TStartCase{"SofaOptionWrongType", {"-s", "{dir}/my.txt"}, false, {}, 3, "flac", 0, "", "Default"}),
    [](const ::testing::TestParamInfo<TStartCase>& p) { return std::string(p.param.Name); });

// CreateApplication builds all six windows but shows none of them. Checking the names and
// application name ties the windows to the names the tests look them up by.
TEST(StartUpOrder, CreatesSixWindowsAndShowsNone)
{
    ResetSettings();
    const auto app = CreateApplication({});
    ASSERT_TRUE(app->Form1 && app->HRTFForm && app->DVDRipgetinfo && app->Mp3FlacTag && app->WaitScreen &&
                app->MediaFileGetInfo);
    EXPECT_EQ(app->Form1->get_name(), "Form1");
    EXPECT_EQ(app->Mp3FlacTag->get_name(), "Mp3FlacTag");
    EXPECT_EQ(app->WaitScreen->get_name(), "WaitScreen");
    EXPECT_EQ(Glib::get_application_name(), "Sonvexa");
    for (Gtk::Window* window : std::initializer_list<Gtk::Window*>{
             app->Form1.get(), app->HRTFForm.get(), app->DVDRipgetinfo.get(), app->Mp3FlacTag.get(),
             app->WaitScreen.get(), app->MediaFileGetInfo.get()})
        EXPECT_FALSE(window->get_visible()) << window->get_name();
}

TEST(StartUpWithoutFFmpeg, ProgramEndsAtOnceWithoutAMessage)
{
    // A copy of the program in a folder without ffmpeg beside it.
    test::TScratchDir dir;
    const std::string copy = dir.File("sonvexa");
    std::filesystem::copy_file(ProgramDirectory() + "sonvexa", copy);
    // The owner gets read, write and execute permission on the copy so it can be started.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    TProcess process;
    process.Executable = copy;
    process.Execute();
    std::string output;
    char buffer[1024];
    // A single 20 s deadline bounds both the reading loop and the waiting loop together.
    const std::int64_t end = MonotonicMs() + 20000;
    while (!process.OutputClosed() && MonotonicMs() < end)
        output.append(buffer, process.Read(buffer, sizeof buffer, 100));
    while (process.Running() && MonotonicMs() < end)
        test::PumpFor(10);
    const bool ended = !process.Running();
    // A copy still running at the deadline is terminated before the assertion fails, so no process
    // is left behind.
    if (!ended)
        process.Terminate();
    ASSERT_TRUE(ended) << "the program kept running without ffmpeg";
    EXPECT_EQ(process.WaitOnExit(), 0);
    EXPECT_EQ(output, "");

    // The same copy with ffmpeg beside it stays up (and is ended here).
    std::filesystem::create_symlink(FindFFmpeg(), dir.File("ffmpeg"));
    TProcess running;
    running.Executable = copy;
    running.TerminateGraceMs = 500;
    running.Execute();
    test::PumpFor(1500);
    EXPECT_TRUE(running.Running());
    running.Terminate();
}

// ---- captions and texts ------------------------------------------------------------------------

std::string TextOf(Gtk::Widget& widget)
{
    // Picks the shown text by widget kind. Button comes first, so check and radio buttons derived
    // from it report their label. Frames report their label, so a radio group's caption is
    // compared. Any other widget gives "<no text>", which fails the comparison.
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget))
        return button->get_label();
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget))
        return label->get_text();
    if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget))
        return entry->get_text();
    if (auto* view = dynamic_cast<Gtk::TextView*>(&widget))
        return view->get_buffer()->get_text();
    if (auto* frame = dynamic_cast<Gtk::Frame*>(&widget))
        return frame->get_label();
    return "<no text>";
}

struct TCaptionCase
{
    // Any name other than "Mp3FlacTag" or "WaitScreen" selects the main window.
    const char* Window; // "Form1", "Mp3FlacTag", "WaitScreen"
    const char* Control;
    std::string Text;
    std::string Hint; // empty: not checked
};

class Captions : public ::testing::TestWithParam<TCaptionCase>
{
};

TEST_P(Captions, AreAsListed)
{
    ResetSettings();
    test::TScratchDir dir;
    test::THomeDir home(dir.Dir);
    const auto app = CreateApplication({});
    const TCaptionCase& c = GetParam();
    // The window is chosen from the case's name, and the control is then looked up by widget name
    // inside it.
    Gtk::Window* window = app->Form1.get();
    if (std::string(c.Window) == "Mp3FlacTag")
        window = app->Mp3FlacTag.get();
    else if (std::string(c.Window) == "WaitScreen")
        window = app->WaitScreen.get();
    Gtk::Widget* control = FindNamed(*window, c.Control);
    ASSERT_NE(control, nullptr) << c.Control;
    EXPECT_EQ(TextOf(*control), c.Text);
    // Hints are compared only where the case gives one. An empty Hint means the control's hint is
    // not checked.
    if (!c.Hint.empty())
    {
        EXPECT_EQ(HintOf(*control), c.Hint);
    }
}

// Joins the lines with "\n" between them and none at the end. For example, {"a", "", "b"} gives
// "a\n\nb".
std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    bool first = true;
    for (const char* line : lines)
    {
        text += (first ? "" : "\n") + std::string(line);
        first = false;
    }
    return text;
}

// Each help memo is compared as one whole text, so a changed, added or removed line fails its
// case.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, Captions,
    ::testing::Values(
        TCaptionCase{"Form1", "Button2", "Convert to HeadPhone audio",
                     "Convert 5.1 audio file to binaural stereo file for headphone listening."},
        TCaptionCase{"Form1", "Button3", "Convert to Speaker(stereo) audio",
                     "Convert 5.1 audio file to ordinary stereo file."},
        TCaptionCase{"Form1", "HRTFNameLabel", "HRTFName", ""},
        TCaptionCase{"Form1", "HRTFName", "Default", "Name of human ratio transfer function which is loaded"},
        TCaptionCase{"Form1", "Button5", "Select HRTF File", "Select a humanratio transfer file"},
        TCaptionCase{"Form1", "Button7", "Sofalize", ""}, TCaptionCase{"Form1", "RadiusLabel", "Radius", ""},
        TCaptionCase{"Form1", "Radius", "1", ""}, TCaptionCase{"Form1", "RadioGroup1", "Type", ""},
        TCaptionCase{"Form1", "SofaFileLabel", "SofaFile", ""}, TCaptionCase{"Form1", "SofaFile", "", ""},
        TCaptionCase{"Form1", "Button8", "Select Sofa File", ""},
        TCaptionCase{"Form1", "Button1", "Extract audio from DVD", "Extract audio files from DVD."},
        TCaptionCase{"Form1", "Button9", "Extract audio from file", ""},
        TCaptionCase{"Form1", "Label1", "DVD map, empty is automatic search", ""},
        TCaptionCase{"Form1", "Edit3", "", ""},
        TCaptionCase{"Form1", "Button4", "Select DVD Map",
                     "Some programs can mount an image file of DVD, here you can select the map of mounting "
                     "point."},
        TCaptionCase{"Form1", "Button6", "Create HRTF", "create a human transfer file"},
        TCaptionCase{
            "Form1", "Memo3",
            Lines({"Button \"Convert to Headphone file\"", "Converts audio file (dts,ac3,wav,mp3 etc) to",
                   "binaural recording, only useable with headphone.",
                   "Can convert almost every format and channels between 2 and 6 (5.1)",
                   "Multi File Selection!", "", "", "Button \"Convert to Speaker audio\"",
                   "Converts audio file (dts,ac3,wav,mp3 etc) to",
                   "stereo audio, playable with two speakers.", "",
                   "Button \"Select HRTF File\": Can load a new HRTF File (First to be created with the "
                   "Create HRTF Tab, for most people to difficult)"}),
            ""},
        TCaptionCase{
            "Form1", "Memo2",
            Lines({"Button \"Sofalize\" To convert audio files to binaural with the sofalizer function "
                   "of ffmpeg(Multi File Selection).",
                   "", "Radius:Radius option of Sofalizer. Between 0 and 3.", "",
                   "SofaFile: The sofa file used by the sofalizer. Can be chosen with \"Select Sofa "
                   "File\"",
                   "",
                   "Button \"Select Sofe File\": Open file dialog to choose Sofa file. "
                   "(Example:Google \"ClubFritz1.sofa\")",
                   "",
                   "When \"default.sofa\" file exists in home directory in linux: ( "
                   "/home/username/default.sofa), then this file will automatic load at the start of "
                   "the program.",
                   "When \"default.sofa\" file exists in \"sofamap\" directory in windows "
                   "(sub-directory of application map), then this file will automatic load at the "
                   "start of the program.",
                   "", "Type:Type option of sofalizer."}),
            ""},
        TCaptionCase{
            "Form1", "Memo4",
            Lines({"Button \"Extract audio from DVD\"", "Opens window where you can select an audio track.",
                   "It will choose the right DVD player automatically.", "Best choice      :dts(5.1) track",
                   "second choice :ac3(5.1) track", "bad choice       :dts or ac3 or lpcm in stereo",
                   "extracted audio track will be saved in dts,ac3 or wav format", "", "",
                   "Button \"Select DVD Map\": If the automatic search function of the program not "
                   "working, you can select the right directory (Linux) or letter. (windows X:).",
                   "",
                   "Button\"Extract audio from file\": Extract audio from mp4,webm,iso,vob and other. "
                   "Select the right stream."}),
            ""},
        TCaptionCase{
            "Form1", "Memo5",
            Lines({"Button \"Create HRTF\":Opens a dialog window to create HRTF, used by the \"Convert to "
                   "Binaural\" Tab.",
                   "",
                   "If default.hrtf in home directory exists (Linux:  /home/username/default.hrtf), it "
                   "will automatic selected for use. If it not exists, the internal default.hrtf will be "
                   "used."}),
            ""}),
    [](const ::testing::TestParamInfo<TCaptionCase>& p) { return std::string(p.param.Control); });

// Options window captions. Here the hints are checked too, because this window shows its tooltips.
INSTANTIATE_TEST_SUITE_P(
    OptionsWindow, Captions,
    ::testing::Values(
        TCaptionCase{"Mp3FlacTag", "Label1", "Artist", ""}, TCaptionCase{"Mp3FlacTag", "Label2", "Title", ""},
        TCaptionCase{"Mp3FlacTag", "Label3", "Album", ""}, TCaptionCase{"Mp3FlacTag", "Label4", "Year", ""},
        TCaptionCase{"Mp3FlacTag", "Compression", "Mp3 Compression", "compression with preset"},
        TCaptionCase{"Mp3FlacTag", "OpusEditLabel", "Opus Bitrate", ""},
        TCaptionCase{"Mp3FlacTag", "OpusEdit", "96000", "Opus Bitrate in b/s. From 40000 to 32000."},
        TCaptionCase{"Mp3FlacTag", "CheckBox2", "Delete wav source after mp3/flac/opus conversion", ""},
        TCaptionCase{"Mp3FlacTag", "CheckBox1", "Force samplingfrequency to 44100 Hz",
                     "else keep samplingfrequency of source"},
        TCaptionCase{"Mp3FlacTag", "Button1", "_Ok", ""}),
    [](const ::testing::TestParamInfo<TCaptionCase>& p) { return std::string(p.param.Control); });

// The progress window's counters start at "100" total and "000" done.
INSTANTIATE_TEST_SUITE_P(ProgressWindow, Captions,
                         ::testing::Values(TCaptionCase{"WaitScreen", "Label1", "Total files to convert", ""},
                                           TCaptionCase{"WaitScreen", "Total", "100", ""},
                                           TCaptionCase{"WaitScreen", "Label3", "Converted files", ""},
                                           TCaptionCase{"WaitScreen", "FilesDone", "000", ""},
                                           TCaptionCase{"WaitScreen", "Button1", "Cancel", ""},
                                           TCaptionCase{"WaitScreen", "Label2", "", ""}),
                         [](const ::testing::TestParamInfo<TCaptionCase>& p)
                         { return std::string(p.param.Control); });

// Checks titles, the four tab captions in order, and the SOFA type choices with "freq" selected.
// It also checks the MP3 presets with index 1 ("preset standard mp3") selected, which controls
// have tooltips, and the two open-dialog titles.
TEST(WindowTitles, AndPagesAndChoices)
{
    ResetSettings();
    const auto app = CreateApplication({});
    TMainWindow& form = *app->Form1;
    EXPECT_EQ(form.get_title(), "Sonvexa 3.5 (Multi File Selection)");
    EXPECT_EQ(app->Mp3FlacTag->get_title(), "Mp3/FLAC");
    EXPECT_EQ(app->WaitScreen->get_title(), "Sonvexa Wait Screen");
    const std::vector<std::string> tabs = {"Convert to Binaural", "Convert with Sofalizer",
                                           "Extract audio from DVD/File", "Create HRTF"};
    ASSERT_EQ(form.Pages.get_n_pages(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form.Pages.get_tab_label_text(*form.Pages.get_nth_page(i)),
                  tabs[static_cast<std::size_t>(i)]);
    EXPECT_EQ(form.RadioGroup1.Item(0).get_label(), "freq");
    EXPECT_EQ(form.RadioGroup1.Item(1).get_label(), "time");
    EXPECT_EQ(form.RadioGroup1.ItemIndex(), 0);
    TEncodingOptionsWindow& options = *app->Mp3FlacTag;
    const std::vector<std::string> presets = {"preset medium mp3", "preset standard mp3",
                                              "preset extreme mp3", "preset insane mp3"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(options.Compression.Item(i).get_label(), presets[static_cast<std::size_t>(i)]);
    EXPECT_EQ(options.Compression.ItemIndex(), 1);
    EXPECT_TRUE(options.Compression.get_has_tooltip());
    EXPECT_FALSE(options.CheckBox1.get_has_tooltip());
    EXPECT_FALSE(form.Button2.get_has_tooltip()); // hints are not shown in the main window
    EXPECT_FALSE(options.CheckBox1.get_active());
    EXPECT_FALSE(options.CheckBox2.get_active());
    EXPECT_EQ(form.OpenDialog2.Title, "Open sound file (Multi File Selection)");
    EXPECT_EQ(form.OpenDialog5.Title, "Open existing multimedia file ");
}

// Each of the four pages is selected in turn and saved. SaveScreenshot must return a non-empty
// path for each.
TEST(Screenshots, MainWindowOnEachPage)
{
    ResetSettings();
    const auto app = CreateApplication({});
    TMainWindow& form = *app->Form1;
    for (int page = 0; page < 4; ++page)
    {
        form.Pages.set_current_page(page);
        EXPECT_FALSE(test::SaveScreenshot(form, "main_window_tab" + std::to_string(page + 1)).empty());
    }
    form.hide();
}

// ---- handlers ----------------------------------------------------------------------------------

class MainWindow : public ::testing::Test
{
protected:
    // Settings and scripted answers are reset and HOME is redirected before CreateApplication, so
    // start-up reads only the scratch home.
    void SetUp() override
    {
        ResetSettings();
        test::ResetScripted();
        Home = std::make_unique<test::THomeDir>(Dir.Dir);
        App = CreateApplication({});
        Form = App->Form1.get();
    }
    // RunningJobs is zeroed in case a test left it set. App is released before Home, so the
    // application ends while HOME still points at the scratch directory.
    void TearDown() override
    {
        RunningJobs = 0;
        App.reset();
        Home.reset();
    }
    // Dir is declared first, so it is destroyed last, after the application and the home guard.
    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
    TMainWindow* Form = nullptr;
};

// Only CurrentSofaFile counts as the chosen SOFA file. Text typed into the SofaFile edit does not,
// so Sofalize only shows a message and opens no dialog.
TEST_F(MainWindow, SofalizeWithoutSofaFileOnlyTellsSo)
{
    Form->SofaFile.Edit.set_text(Dir.File("typed.sofa"));
    test::WriteLines(Dir.File("typed.sofa"), {"x"}); // typed by hand: not the one tested
    Form->Button7.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "To Sofalize first Select Sofa File");
    EXPECT_TRUE(Scripted().SeenOpens.empty());
}

struct TRadiusCase
{
    const char* Name;
    const char* Typed;
    const char* Shown;
    int TypeIndex;
    const char* Type;
};

class SofalizeRadius : public MainWindow, public ::testing::WithParamInterface<TRadiusCase>
{
};

// The radius is normalised before the conversion asks for its files. "5" becomes "3", "0" becomes
// "1e-20", "abc" becomes "1", and "0.50" becomes "0.5". The type follows the radio index (0 freq,
// 1 time).
TEST_P(SofalizeRadius, IsNormalisedBeforeTheConversionStarts)
{
    const std::string sofa = Dir.File("room.sofa");
    test::WriteLines(sofa, {"x"});
    CurrentSofaFile = sofa;
    Form->SofaFile.Edit.set_text(sofa);
    Form->Radius.Edit.set_text(GetParam().Typed);
    Form->RadioGroup1.SetItemIndex(GetParam().TypeIndex);
    Form->Button7.clicked(); // the input dialog is cancelled
    // The normalised radius is written back both to the edit and to CurrentSofaRadius.
    EXPECT_EQ(Form->Radius.Edit.get_text(), GetParam().Shown);
    EXPECT_EQ(CurrentSofaRadius, GetParam().Shown);
    EXPECT_EQ(CurrentSofaType, GetParam().Type);
    EXPECT_EQ(CurrentSofaFile, sofa);
    ASSERT_EQ(Scripted().SeenOpens.size(), 1u); // the conversion asked for its inputs
    EXPECT_TRUE(Scripted().Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SofalizeRadius,
                         ::testing::Values(TRadiusCase{"Five", "5", "3", 0, "freq"},
                                           TRadiusCase{"Zero", "0", "1e-20", 1, "time"},
                                           TRadiusCase{"NotNumber", "abc", "1", 0, "freq"},
                                           TRadiusCase{"Half", "0.50", "0.5", 1, "time"}),
                         [](const ::testing::TestParamInfo<TRadiusCase>& p)
                         { return std::string(p.param.Name); });

// Button8 opens a .sofa dialog starting in the home directory with a trailing slash, and stores
// the picked path in both the setting and the edit.
TEST_F(MainWindow, SelectSofaFileSetsTheSetting)
{
    Scripted().Opens.push_back(Pick({"/data/Club Fritz.sofa"}));
    Form->Button8.clicked();
    EXPECT_EQ(CurrentSofaFile, "/data/Club Fritz.sofa");
    EXPECT_EQ(Form->SofaFile.Edit.get_text(), "/data/Club Fritz.sofa");
    const TOpenDialog& seen = Scripted().SeenOpens.at(0);
    EXPECT_EQ(seen.Filter, "sofa|*.sofa");
    EXPECT_EQ(seen.DefaultExt, "sofa");
    EXPECT_EQ(seen.FilterIndex, 0);
    EXPECT_EQ(seen.InitialDir, Dir.Dir + "/");
    // No answer is queued, so the dialog counts as cancelled.
    Form->Button8.clicked(); // cancelled: nothing changes
    EXPECT_EQ(CurrentSofaFile, "/data/Club Fritz.sofa");
}

TEST_F(MainWindow, FileNamesThatAreNotUtf8KeepTheirBytes)
{
    // The name holds a byte that is not valid UTF-8. The edit shows a display form of it, while
    // CurrentSofaFile keeps the original bytes, so Sofalize gets the file as it is on disk.
    const std::string sofa = Dir.File("room\xff.sofa");
    test::WriteLines(sofa, {"x"});
    Scripted().Opens.push_back(Pick({sofa}));
    Form->Button8.clicked();
    EXPECT_EQ(Form->SofaFile.Edit.get_text(), Dir.File("room\xEF\xBF\xBD.sofa"));
    Form->Button7.clicked(); // the input dialog is cancelled
    EXPECT_EQ(CurrentSofaFile, sofa);
    // Two dialogs were seen: Button8's pick and the conversion's own request for inputs.
    ASSERT_EQ(Scripted().SeenOpens.size(), 2u);
}

TEST_F(MainWindow, SelectHrtfFileLoadsOrFallsBackAndSaysSo)
{
    test::WriteLines(Dir.File("mine.hrtf"), HrtfFile("Mine"));
    test::WriteLines(Dir.File("broken.hrtf"), BrokenHrtfFile());
    Scripted().Opens.push_back(Pick({Dir.File("mine.hrtf")}));
    Form->Button5.clicked();
    EXPECT_EQ(Form->HRTFName.Edit.get_text(), "Mine");
    EXPECT_EQ(Form->HRTF.Name, "Mine");
    EXPECT_EQ(Scripted().SeenOpens.at(0).Filter, "HRTF|*.hrtf");
    EXPECT_EQ(Scripted().SeenOpens.at(0).DefaultExt, "hrtf");

    // A file that raises while loading, one that is no HRTF file and one that cannot be read:
    // the built-in set is used, the name field says so, and one error box names the file.
    test::WriteLines(Dir.File("foreign.hrtf"), {"not an hrtf file"});
    // Before each bad file, "Mine" is loaded again and the recorded messages are cleared. This way
    // the switch to "Default" and the single message come from this file alone.
    for (const std::string name : {"broken.hrtf", "foreign.hrtf", "gone.hrtf"})
    {
        Scripted().Opens.push_back(Pick({Dir.File("mine.hrtf")}));
        Form->Button5.clicked();
        ASSERT_EQ(Form->HRTFName.Edit.get_text(), "Mine");
        Scripted().Messages.clear();
        Scripted().Failures.clear();
        Scripted().Opens.push_back(Pick({Dir.File(name)}));
        Form->Button5.clicked();
        // The name field and HRTF.Name both fall back to the built-in set's name.
        EXPECT_EQ(Form->HRTF.Name, "Default") << name; // the built-in set
        EXPECT_EQ(Form->HRTFName.Edit.get_text(), "Default") << name;
        ASSERT_EQ(Scripted().Messages.size(), 1u) << name;
        EXPECT_NE(Scripted().Messages[0].first.find(Dir.File(name)), std::string::npos);
        EXPECT_NE(Scripted().Messages[0].first.find("built-in HRTF \"Default\" is used"), std::string::npos)
            << Scripted().Messages[0].first;
        EXPECT_EQ(Scripted().Failures.size(), 1u) << "not told with the error icon";
    }

    Form->Button5.clicked(); // cancelled
    EXPECT_EQ(Form->HRTF.Name, "Default");
}

// At start, a default.hrtf that raises is told as a notice naming the file and counted as one
// failure. The program still starts with the built-in "Default".
TEST(StartUpHrtf, AHomeHrtfThatCannotBeLoadedIsToldAtStart)
{
    ResetSettings();
    test::ResetScripted();
    test::TScratchDir dir;
    test::THomeDir homeGuard(dir.Dir);
    test::WriteLines(dir.File("default.hrtf"), BrokenHrtfFile());
    const auto app = CreateApplication({});
    ASSERT_FALSE(app->Form1->ClosedAtStart);
    EXPECT_EQ(app->Form1->HRTFName.Edit.get_text(), "Default");
    ASSERT_EQ(Scripted().Notices.size(), 1u);
    EXPECT_NE(Scripted().Notices[0].first.find(dir.File("default.hrtf")), std::string::npos);
    EXPECT_EQ(Scripted().Failures.size(), 1u);
}

// The first press gets "/media/dvd" from the queued answer. The second has no answer, so it is
// cancelled, and the edit is emptied instead of keeping the old folder.
TEST_F(MainWindow, SelectDvdMapCancelledEmptiesTheEdit)
{
    Scripted().Directories.push_back(
        [](TSelectDirectoryDialog& dialog)
        {
            dialog.FileName = "/media/dvd";
            return true;
        });
    Form->Button4.clicked();
    EXPECT_EQ(Form->Edit3.get_text(), "/media/dvd");
    Form->Button4.clicked();
    EXPECT_EQ(Form->Edit3.get_text(), "");
}

// The DVD window runs modally while the main window is hidden. DVDDevice carries Edit3's folder
// into it, and whatever the DVD window leaves there is copied back into Edit3 afterwards.
TEST_F(MainWindow, DvdWindowIsShownModallyWithTheMainWindowHidden)
{
    Form->show();
    // A mount folder that exists, and no mplayer: the window says so and stays open.
    Form->Edit3.set_text(Dir.Dir);
    // An empty mplayer location makes the DVD window report that and stay open until the scripted
    // block closes it.
    App->DVDRipgetinfo->LocateMPlayer = [] { return std::string(); };
    bool mainWasHidden = false;
    WhenThen([this] { return App->DVDRipgetinfo->IsModalShowing(); },
             [this, &mainWasHidden]
             {
                 mainWasHidden = !Form->get_visible();
                 EXPECT_EQ(DVDDevice, Dir.Dir);
                 DVDDevice = "/dev/sr1"; // the DVD window may change it
                 App->DVDRipgetinfo->CloseModal(mrCancel);
             });
    Form->Button1.clicked();
    EXPECT_TRUE(mainWasHidden);
    EXPECT_TRUE(Form->get_visible());
    EXPECT_EQ(Form->Edit3.get_text(), "/dev/sr1");
}

// With no queued answer, the first press cancels and no window appears. The second press hands the
// picked file to the media window, which is shown modally with the main window hidden.
TEST_F(MainWindow, MediaFileWindowGetsTheChosenFile)
{
    Form->show();
    Form->Button9.clicked(); // cancelled: nothing is shown
    EXPECT_FALSE(App->MediaFileGetInfo->get_visible());
    const std::string film = Dir.File("a.flac");
    ASSERT_TRUE(test::MakeTone(film, 2, 44100, 0.5, "a")); // has audio, so the window stays open
    Scripted().Opens.push_back(Pick({film}));
    bool shown = false;
    WhenThen([this] { return App->MediaFileGetInfo->IsModalShowing(); },
             [this, &shown, film]
             {
                 shown = !Form->get_visible() && App->MediaFileGetInfo->MediaFileName == film;
                 App->MediaFileGetInfo->CloseModal(mrOk);
             });
    Form->Button9.clicked();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(Form->get_visible());
    // Index 1 is the second press's dialog, because the cancelled first press also counts as a
    // dialog that was seen.
    EXPECT_EQ(Scripted().SeenOpens.at(1).Title, "Open existing multimedia file ");
    EXPECT_EQ(Scripted().SeenOpens.at(1).Filter, "");
}

// Only result 99 from the designer loads its save file. mrCancel with the same file set leaves
// "Default".
TEST_F(MainWindow, DesignerResult99LoadsItsFile)
{
    test::WriteLines(Dir.File("designed.hrtf"), HrtfFile("Designed"));
    // The designer clears its save name whenever it is shown: the name is set while it is up.
    WhenThen([this] { return App->HRTFForm->IsModalShowing(); },
             [this]
             {
                 App->HRTFForm->SaveDialog1.FileName = Dir.File("designed.hrtf");
                 App->HRTFForm->CloseModal(mrCancel);
             });
    Form->Button6.clicked();
    EXPECT_EQ(Form->HRTFName.Edit.get_text(), "Default");
    WhenThen([this] { return App->HRTFForm->IsModalShowing(); },
             [this]
             {
                 App->HRTFForm->SaveDialog1.FileName = Dir.File("designed.hrtf");
                 App->HRTFForm->CloseModal(99);
             });
    Form->Button6.clicked();
    EXPECT_EQ(Form->HRTFName.Edit.get_text(), "Designed");
}

TEST_F(MainWindow, ExceptionOfAHandlerIsShownAndTheActionAbandoned)
{
    // A designer file that raises while loading is not caught by the handler: the program's one
    // exception handler shows it, and the window goes on with its set unchanged.
    test::WriteLines(Dir.File("broken.hrtf"), BrokenHrtfFile());
    WhenThen([this] { return App->HRTFForm->IsModalShowing(); },
             [this]
             {
                 App->HRTFForm->SaveDialog1.FileName = Dir.File("broken.hrtf");
                 App->HRTFForm->CloseModal(99);
             });
    Form->Button6.clicked();
    // A single box titled "Error" that names the file shows the exception reached the program's
    // handler.
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].second, "Error");
    EXPECT_NE(Scripted().Messages[0].first.find("broken.hrtf"), std::string::npos);
    EXPECT_EQ(Form->HRTFName.Edit.get_text(), "Default");
    EXPECT_EQ(Form->HRTF.Name, "Default");
}

// While RunningJobs is non-zero, the title-bar close is refused with a message and the window
// stays. Once it is zero, the same close hides the window without another message.
TEST_F(MainWindow, RefusesToCloseWhileConversionsRun)
{
    RunningJobs = 1;
    ShowAndSendDelete(*Form);
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "Convert actions are stil running");
    EXPECT_TRUE(Form->get_visible());
    RunningJobs = 0;
    ShowAndSendDelete(*Form);
    EXPECT_FALSE(Form->get_visible());
    EXPECT_EQ(Scripted().Messages.size(), 1u);
}

// Nothing is called after RunningJobs changes, so the window must pick up the count on its own
// while the loop is pumped. A count of 2 gives "2 conversions running", and 0 empties the line.
TEST_F(MainWindow, StatusLineSaysHowManyConversionsRun)
{
    Form->show();
    EXPECT_EQ(Form->StatusLine.get_text(), "");
    RunningJobs = 2;
    EXPECT_TRUE(
        test::PumpUntil([this] { return Form->StatusLine.get_text() == "2 conversions running"; }, 2000));
    test::SaveScreenshot(*Form, "main_window_status_line");
    RunningJobs = 0;
    EXPECT_TRUE(test::PumpUntil([this] { return Form->StatusLine.get_text() == ""; }, 2000));
}

TEST_F(MainWindow, HelpTextsWrapAndCannotBeEdited)
{
    // All four help memos must be read-only and wrap at word boundaries.
    for (TMemo* memo : {&Form->Memo2, &Form->Memo3, &Form->Memo4, &Form->Memo5})
    {
        EXPECT_FALSE(memo->View.get_editable()) << memo->View.get_name();
        EXPECT_EQ(memo->View.get_wrap_mode(), Gtk::WRAP_WORD) << memo->View.get_name();
    }
}

// Two log windows opened together must sit at different positions. Through the host, an error
// becomes an "Error: " line in the job's window instead of a box.
TEST_F(MainWindow, LogWindowsOfJobsRunningTogetherOpenCascaded)
{
    const TLogHandle first = App->Host->CreateLogWindow();
    const TLogHandle second = App->Host->CreateLogWindow();
    TLogWindow* a = LogWindowOf(first);
    TLogWindow* b = LogWindowOf(second);
    ASSERT_TRUE(a && b);
    int ax = 0, ay = 0, bx = 0, by = 0;
    test::PumpFor(100);
    a->get_position(ax, ay);
    b->get_position(bx, by);
    EXPECT_NE(std::make_pair(ax, ay), std::make_pair(bx, by));
    // A job's error message becomes a line of its window; no box waits for a click.
    bool boxShown = false;
    // The box function is replaced to record any call. It is restored before the assertions, so an
    // early ASSERT return cannot leave the stub in place.
    const auto saved = TLogWindow::ShowErrorBox;
    TLogWindow::ShowErrorBox = [&boxShown](const std::string&, const std::string&) { boxShown = true; };
    PostError(first, "it failed");
    test::PumpFor(100);
    TLogWindow::ShowErrorBox = saved;
    EXPECT_FALSE(boxShown);
    ASSERT_FALSE(a->Items().empty());
    EXPECT_EQ(a->Items().back(), "Error: it failed");
    // The close pauses are shortened so closing both windows does not slow the test.
    App->Host->CloseFirstPauseMs = 1;
    App->Host->ClosePollPauseMs = 10;
    App->Host->CloseLogWindow(first);
    App->Host->CloseLogWindow(second);
}

} // namespace
} // namespace sonvexa
