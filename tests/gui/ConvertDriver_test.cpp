// The batch conversion driver with real widgets and real jobs: the file dialogs are answered by the
// test, the options and progress windows are driven through their controls, and the results are
// checked on disk. Fixtures are a few seconds of tone made with ffmpeg in a scratch directory.
#include "app/Application_gtk.h"
#include "app/MainWindowRules.h"
#include "convert/ConversionJob.h"
#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/MediaProbe.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <thread>

namespace sonvexa
{
namespace
{

using test::Pick;
using test::PumpUntil;
using test::SaveAs;
using test::Scripted;
using test::WhenThen;

constexpr int JobTimeoutMs = 180000;

bool NonEmptyFile(const std::string& path)
{
    return FileExists(path) && std::filesystem::file_size(path) > 0;
}

class Driver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentSofaFile.clear();
        CurrentSofaRadius = "1";
        CurrentSofaType = "freq";
        RunningJobs = 0;
        test::ResetScripted();
        Home = std::make_unique<test::THomeDir>(Dir.Dir);
        std::filesystem::create_directories(Dir.File("out"));
    }
    void TearDown() override
    {
        // Jobs of a failed test must not outlive it.
        PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs);
        App.reset();
        Home.reset();
    }

    void Start(const std::vector<std::string>& args)
    {
        App = CreateApplication(args);
        Form = App->Form1.get();
        ASSERT_FALSE(Form->ClosedAtStart);
        test::UseShortJobPauses(*App->Host);
        Form->show();
    }

    // Counts the showings of the options window.
    int CountOptionsShowings()
    {
        auto count = std::make_shared<int>(0);
        App->Mp3FlacTag->signal_show().connect([count] { ++*count; });
        OptionsShowings = count;
        return 0;
    }

    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
    TMainWindow* Form = nullptr;
    std::shared_ptr<int> OptionsShowings;
};

TEST_F(Driver, WholeHeadphoneConversionOfOneFile)
{
    const std::string source = Dir.File("song.flac");
    ASSERT_TRUE(test::MakeTone(source, 6, 48000, 2.0, "Fixture Song"));
    Start({});
    // The job's first pause (before encoding) waits until the test has looked at the running job.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    App->Host->Timing.Sleep = [hold](int ms)
    {
        while (hold->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/song_HP")));

    bool optionsChecked = false;
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this, &optionsChecked]
             {
                 TEncodingOptionsWindow& options = *App->Mp3FlacTag;
                 EXPECT_EQ(options.Edit2.get_text(), "Fixture Song");
                 EXPECT_EQ(options.Edit1.get_text(), "Fixture Artist");
                 EXPECT_TRUE(options.Edit2.get_sensitive());
                 EXPECT_TRUE(options.CheckBox2.get_active());
                 EXPECT_TRUE(options.CheckBox2.get_sensitive());
                 EXPECT_FALSE(options.CheckBox1.get_active());
                 EXPECT_FALSE(options.Compression.get_sensitive());
                 EXPECT_FALSE(options.OpusEdit.get_sensitive());
                 EXPECT_FALSE(Form->get_visible());
                 test::SaveScreenshot(options, "options_window");
                 options.Edit2.set_text("Edited Title");
                 options.Button1.clicked();
                 optionsChecked = true;
             });
    const int firstWindow = NextWindowId;
    Form->Button2.clicked();
    EXPECT_TRUE(optionsChecked);
    EXPECT_TRUE(Form->get_visible()); // shown again once the job exists
    EXPECT_EQ(NextWindowId, firstWindow + 1);

    // The proposal: the source's name with the suffix, in the source's folder.
    ASSERT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(Scripted().SeenSaves[0].FileName, "song_HP");
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, Dir.Dir + "/");
    EXPECT_EQ(Scripted().SeenOpens.at(0).InitialDir, Dir.Dir + "/");
    EXPECT_EQ(Scripted().SeenOpens.at(0).FilterIndex, 1);
    EXPECT_EQ(
        Scripted().SeenOpens.at(0).Filter,
        "Audio files|*.dts;*.DTS;*.ac3;*.AC3;*.wav;*.WAV;*.flac;*.FLAC;*.ape;*.APE;*.mp3;*.MP3;*.opus;"
        "*.OPUS;*.wma;*.WMA;*.ogg;*.OGG;*.m4a;*.M4A;*.aac;*.AAC;*.wv;*.WV;*.dff;*.DFF;*.dsf;*.DSF;*.WEBM;"
        "*.webm;*.MP4;*.mp4;*.MLP;*.mlp;*.MP2;*.mp2;*.ISO;*.iso;*.VOB;*.vob;*.mkv;*.MKV;*.mka;*.MKA;*.m2ts;"
        "*.M2TS;*.mts;*.MTS;*.ts;*.TS;*.mov;*.MOV;*.m4v;*.M4V;*.avi;*.AVI;*.thd;*.THD;*.truehd;*.TRUEHD;*."
        "eac3;"
        "*.EAC3;*.ec3;*.EC3;*.dtshd;*.DTSHD;*.w64;*.W64");
    EXPECT_EQ(Scripted().SeenOpens.at(0).Title, "Open sound file (Multi File Selection)");
    EXPECT_TRUE(Scripted().SeenOpens.at(0).AllowMultiSelect);

    // While the job runs: its log window, and the main window refuses to close.
    EXPECT_EQ(RunningJobs, 1);
    TLogWindow* log = TLogWindow::FindById(firstWindow);
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(PumpUntil([log] { return log->Items().size() >= 3; }, JobTimeoutMs));
    EXPECT_FALSE(test::SaveScreenshot(*log, "log_window_during_job").empty());
    test::SendDelete(*Form);
    ASSERT_FALSE(Scripted().Messages.empty());
    EXPECT_EQ(Scripted().Messages.back().first, "Convert actions are stil running");
    EXPECT_TRUE(Form->get_visible());
    *hold = false;

    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_FALSE(LogWindowExists(firstWindow));
    const std::string result = Dir.File("out/song_HP.flac");
    ASSERT_TRUE(NonEmptyFile(result));
    EXPECT_FALSE(FileExists(Dir.File("out/song_HP.wav"))); // deleted after encoding (ticked)
    Mp3TagRecord probed;
    ASSERT_TRUE(ProbeMediaFile(result, probed, false, false));
    EXPECT_EQ(probed.Channels, 2);
    EXPECT_EQ(probed.Title, "Edited Title");
    EXPECT_TRUE(FileExists(source));
}

TEST_F(Driver, OneFileWithoutAudioIsRefusedBeforeTheSaveDialog)
{
    const std::string video = Dir.File("silent.mp4");
    ASSERT_TRUE(test::MakeVideoOnly(video));
    Start({});
    Scripted().Opens.push_back(Pick({video}));
    Form->Button3.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "No supported audio available");
    EXPECT_TRUE(Scripted().SeenSaves.empty());
    EXPECT_EQ(RunningJobs, 0);
}

TEST_F(Driver, OutputNameWithAForeignExtensionIsRefused)
{
    const std::string source = Dir.File("a.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 0.5, "A"));
    Start({});
    const int firstWindow = NextWindowId;
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/my.song")));
    Form->Button2.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "Unsupported output filename, filename with point?");
    EXPECT_TRUE(Form->get_visible());
    EXPECT_EQ(NextWindowId, firstWindow);
}

TEST_F(Driver, OneFileAt44100ToWavStartsWithoutTheOptionsWindow)
{
    const std::string source = Dir.File("stereo.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 1.0, "Stereo"));
    Start({"-f", "wav"});
    CountOptionsShowings();
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/stereo"))); // the wav entry is selected
    Form->Button3.clicked();
    EXPECT_EQ(*OptionsShowings, 0);
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/stereo.wav"))); // speaker mode: no suffix
}

TEST_F(Driver, OneFileAt48000ToWavShowsOnlyTheRateChoice)
{
    const std::string source = Dir.File("tone48.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 48000, 1.0, "Probed Title"));
    Start({"-f", "wav"});
    App->Mp3FlacTag->CheckBox1.set_active(true); // cleared again by the preparation
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/tone48")));
    bool checked = false;
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this, &checked]
             {
                 TEncodingOptionsWindow& options = *App->Mp3FlacTag;
                 EXPECT_FALSE(options.Edit2.get_sensitive());
                 EXPECT_EQ(options.Edit2.get_text(), "Probed Title");
                 EXPECT_FALSE(options.Compression.get_sensitive());
                 EXPECT_FALSE(options.OpusEdit.get_sensitive());
                 EXPECT_FALSE(options.CheckBox2.get_sensitive());
                 EXPECT_FALSE(options.CheckBox2.get_active());
                 EXPECT_TRUE(options.CheckBox1.get_sensitive());
                 EXPECT_FALSE(options.CheckBox1.get_active());
                 options.Button1.clicked();
                 checked = true;
             });
    Form->Button3.clicked();
    EXPECT_TRUE(checked);
    EXPECT_EQ(App->Mp3FlacTag->ModalResult, mrOk);
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/tone48.wav")));
}

TEST_F(Driver, OpusBitrateIsClampedAndWrittenBack)
{
    const std::string source = Dir.File("tone.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 48000, 1.0, "Tone"));
    Start({"-f", "opus"});
    App->Mp3FlacTag->OpusEdit.Edit.set_text("12");
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/tone")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this]
             {
                 EXPECT_TRUE(App->Mp3FlacTag->OpusEdit.get_sensitive());
                 EXPECT_FALSE(App->Mp3FlacTag->Compression.get_sensitive());
                 App->Mp3FlacTag->Button1.clicked();
             });
    Form->Button3.clicked();
    EXPECT_EQ(App->Mp3FlacTag->OpusEdit.Edit.get_text(), "40000");
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/tone.opus")));
}

TEST_F(Driver, BatchOfThreeWithOneWithoutAudioAndLimitTwo)
{
    const std::vector<std::string> files = {Dir.File("a.ac3"), Dir.File("b.mp4"), Dir.File("c.flac")};
    ASSERT_TRUE(test::MakeTone(files[0], 6, 48000, 2.0, "A"));
    ASSERT_TRUE(test::MakeVideoOnly(files[1]));
    ASSERT_TRUE(test::MakeTone(files[2], 2, 44100, 2.0, "C"));
    Start({"-m", "2"});
    ASSERT_EQ(Form->MaxJobs, 2);
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.wav")));

    auto optionsChecked = std::make_shared<bool>(false);
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this, optionsChecked]
             {
                 TEncodingOptionsWindow& options = *App->Mp3FlacTag;
                 EXPECT_EQ(options.Edit2.get_text(), "");
                 EXPECT_FALSE(options.Edit2.get_sensitive());
                 EXPECT_FALSE(options.CheckBox2.get_active());
                 EXPECT_FALSE(options.CheckBox2.get_sensitive());
                 options.Button1.clicked();
                 *optionsChecked = true;
             });
    // The jobs' first pause waits until both run at once (or a while has passed, so that a driver
    // starting them one after the other ends and fails the peak below instead of hanging).
    auto hold = std::make_shared<std::atomic<bool>>(true);
    App->Host->Timing.Sleep = [hold](int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hold->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    auto peak = std::make_shared<int>(0);
    auto progressSeen = std::make_shared<bool>(false);
    sigc::connection watch = Glib::signal_timeout().connect(
        [peak, hold]
        {
            *peak = std::max(*peak, static_cast<int>(RunningJobs));
            if (*peak >= 2)
                *hold = false;
            return true;
        },
        10);
    WhenThen([this] { return App->WaitScreen->get_visible() && RunningJobs > 0; },
             [this, progressSeen]
             {
                 EXPECT_EQ(App->WaitScreen->Total.get_text(), "3");
                 EXPECT_FALSE(Form->get_visible());
                 test::SaveScreenshot(*App->WaitScreen, "progress_window");
                 *progressSeen = true;
             });
    const int firstWindow = NextWindowId;
    Form->Button2.clicked(); // returns when every job has ended
    watch.disconnect();
    EXPECT_EQ(RunningJobs, 0);
    EXPECT_TRUE(*optionsChecked);
    EXPECT_TRUE(*progressSeen);
    EXPECT_EQ(*peak, 2);
    EXPECT_EQ(NextWindowId, firstWindow + 2); // two jobs, the file without audio skipped silently
    EXPECT_TRUE(Scripted().Messages.empty());
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/a_HP.wav")));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/c_HP.wav")));
    EXPECT_FALSE(FileExists(Dir.File("out/b_HP.wav")));
    EXPECT_EQ(App->WaitScreen->Label3.get_text(), "Conversions still busy");
    EXPECT_FALSE(App->WaitScreen->get_visible());
    EXPECT_TRUE(Form->get_visible());
    EXPECT_EQ(Scripted().SeenSaves.at(0).FileName, "AutoCreatedFilename");
}

TEST_F(Driver, CancelWhileWaitingForASlotStartsNoFurtherJob)
{
    const std::vector<std::string> files = {Dir.File("a.flac"), Dir.File("b.flac"), Dir.File("c.flac")};
    for (const std::string& file : files)
        ASSERT_TRUE(test::MakeTone(file, 2, 44100, 3.0, "T"));
    Start({"--multi=2"});
    // Each job stays in its slot a while after its work: a short job could otherwise end, and the
    // third start, between two looks of the watch below.
    App->Host->Timing.SettleBeforeCloseMs = 3000;
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.wav")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this] { App->Mp3FlacTag->Button1.clicked(); });
    WhenThen([this] { return App->WaitScreen->get_visible() && RunningJobs >= 2; },
             [this]
             {
                 App->WaitScreen->Button1.clicked();
                 test::SaveScreenshot(*App->WaitScreen, "progress_window_cancelled");
             });
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    EXPECT_EQ(RunningJobs, 0);
    EXPECT_EQ(NextWindowId, firstWindow + 2);
    EXPECT_TRUE(App->WaitScreen->Stopped);
    EXPECT_EQ(App->WaitScreen->Button1.get_label(), "Stopped");
    EXPECT_EQ(App->WaitScreen->Label2.get_text(), "No start of new threads,running threads will finish");
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/a.wav")));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/b.wav")));
    EXPECT_FALSE(FileExists(Dir.File("out/c.wav")));
    EXPECT_TRUE(Form->get_visible());

    // The next batch starts afresh.
    App->WaitScreen->PrepareForBatch();
    EXPECT_FALSE(App->WaitScreen->Stopped);
    EXPECT_EQ(App->WaitScreen->Button1.get_label(), "Cancel");
    EXPECT_EQ(App->WaitScreen->Label3.get_text(), "Converted files");
    EXPECT_EQ(App->WaitScreen->Label2.get_text(), "");
}

TEST_F(Driver, TwoSourcesWithTheSameNameKeepTheirOwnResults)
{
    const std::vector<std::string> files = {Dir.File("a.ac3"), Dir.File("a.flac")};
    ASSERT_TRUE(test::MakeTone(files[0], 6, 48000, 1.0, "Six"));
    ASSERT_TRUE(test::MakeTone(files[1], 2, 44100, 1.0, "Two"));
    Start({});
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.wav")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this] { App->Mp3FlacTag->Button1.clicked(); });
    Form->Button2.clicked();
    EXPECT_EQ(RunningJobs, 0);
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/a_HP.wav")));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/a_HP_2.wav")));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records the error boxes of log windows instead of showing them; restores the real box.
class TErrorBoxes
{
public:
    TErrorBoxes() : Saved(TLogWindow::ShowErrorBox)
    {
        TLogWindow::ShowErrorBox = [this](const std::string& text, const std::string&)
        { Texts.push_back(text); };
    }
    ~TErrorBoxes() { TLogWindow::ShowErrorBox = Saved; }
    std::vector<std::string> Texts;

private:
    std::function<void(const std::string&, const std::string&)> Saved;
};

TEST_F(Driver, CounterCountsSkippedFilesThenTheJobsStillRunning)
{
    // Limit 1 makes every step of the counter certain: the file without audio is skipped while
    // nothing runs, and the driver waits before the last file with one job running.
    const std::vector<std::string> files = {Dir.File("a.flac"), Dir.File("b.mp4"), Dir.File("c.flac"),
                                            Dir.File("d.flac")};
    for (const std::string& file : {files[0], files[2], files[3]})
        ASSERT_TRUE(test::MakeTone(file, 2, 44100, 0.5, "T"));
    ASSERT_TRUE(test::MakeVideoOnly(files[1]));
    Start({"-m", "1"});
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.wav")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this] { App->Mp3FlacTag->Button1.clicked(); });
    std::vector<std::string> written; // caption | counter | running jobs, at each change of the counter
    TBatchProgressWindow& wait = *App->WaitScreen;
    sigc::connection watch = wait.FilesDone.property_label().signal_changed().connect(
        [&]
        {
            written.push_back(wait.Label3.get_text() + "|" + wait.FilesDone.get_text() + "|" +
                              std::to_string(RunningJobs));
        });
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    watch.disconnect();
    EXPECT_EQ(written, (std::vector<std::string>{"Converted files|0|0", "Converted files|2|1",
                                                 "Conversions still busy|1|1"}));
    EXPECT_EQ(NextWindowId, firstWindow + 3);
    EXPECT_TRUE(Scripted().Messages.empty());
    for (const char* name : {"out/a.wav", "out/c.wav", "out/d.wav"})
        EXPECT_TRUE(NonEmptyFile(Dir.File(name))) << name;
    EXPECT_FALSE(FileExists(Dir.File("out/b.wav")));
}

struct TCloseCase
{
    const char* Name;
    bool WithOk;
    const char* Title; // the title tag of the result; null: no result, nothing started
};

class OptionsClosed : public Driver, public ::testing::WithParamInterface<TCloseCase>
{
};

// Ok starts the conversion with what was typed; the title-bar button is Cancel: nothing starts,
// the main window is back, and nothing typed is kept for the next batch.
TEST_P(OptionsClosed, DecidesWhetherAndWithWhatTheConversionStarts)
{
    const std::string source = Dir.File("tone.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 0.5, "Probed Title"));
    Start({});
    TEncodingOptionsWindow& options = *App->Mp3FlacTag;
    const int preset = options.Compression.ItemIndex();
    const Glib::ustring bitrate = options.OpusEdit.Edit.get_text();
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/tone")));
    const bool withOk = GetParam().WithOk;
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [&options, withOk]
             {
                 options.Edit2.set_text("Edited Title");
                 options.Compression.SetItemIndex(3);
                 options.OpusEdit.Edit.set_text("128000");
                 options.CheckBox1.set_active(true);
                 options.CheckBox2.set_active(false);
                 if (withOk)
                     options.Button1.clicked();
                 else
                     test::SendDelete(options);
             });
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_TRUE(Form->get_visible());
    const std::string result = Dir.File("out/tone.flac");
    if (!GetParam().Title)
    {
        EXPECT_EQ(options.ModalResult, mrCancel);
        EXPECT_EQ(NextWindowId, firstWindow) << "a job was started";
        EXPECT_FALSE(FileExists(result));
        EXPECT_TRUE(std::filesystem::is_empty(Dir.File("out")));
        EXPECT_EQ(options.Edit2.get_text(), "Probed Title");
        EXPECT_EQ(options.Compression.ItemIndex(), preset);
        EXPECT_EQ(options.OpusEdit.Edit.get_text(), bitrate);
        EXPECT_FALSE(options.CheckBox1.get_active());
        EXPECT_TRUE(options.CheckBox2.get_active());
        return;
    }
    ASSERT_TRUE(NonEmptyFile(result));
    Mp3TagRecord probed;
    ASSERT_TRUE(ProbeMediaFile(result, probed, false, false));
    EXPECT_EQ(probed.Title, GetParam().Title);
    EXPECT_EQ(options.Compression.ItemIndex(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionsClosed,
                         ::testing::Values(TCloseCase{"WithOk", true, "Edited Title"},
                                           TCloseCase{"WithTheTitleBarCancels", false, nullptr}),
                         [](const ::testing::TestParamInfo<TCloseCase>& p)
                         { return std::string(p.param.Name); });

TEST_F(Driver, SpeakerFileSavedUnderItsOwnNameLeavesTheSourceAlone)
{
    // The proposal is the source's own name, so accepting it in the source's folder with the
    // source's type names the source itself; the conversion is refused before any job starts.
    const std::string source = Dir.File("song.wav");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 0.5, "Song"));
    const std::string before = ReadBytes(source);
    Start({"-f", "wav"});
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("song")));
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    ASSERT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(Scripted().SeenSaves[0].FileName, "song");
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, Dir.Dir + "/");
    // The real save dialog refuses a protected name itself; the driver's check stands behind it.
    EXPECT_EQ(Scripted().SeenSaves[0].Protected, std::vector<std::string>{source});
    EXPECT_EQ(RunningJobs, 0);
    EXPECT_EQ(NextWindowId, firstWindow); // no job, no log window
    EXPECT_TRUE(Form->get_visible());
    EXPECT_TRUE(ReadBytes(source) == before); // not EXPECT_EQ: no WAV bytes in the report
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_NE(Scripted().Messages[0].first.find("would replace the source file"), std::string::npos)
        << Scripted().Messages[0].first;
}

struct TFailCase
{
    const char* Name;
    int Files;
};

class FailingJobs : public Driver, public ::testing::WithParamInterface<TFailCase>
{
};

TEST_P(FailingJobs, NeverWaitForAClickAndAreListedWithTheirReason)
{
    // The output folder passes the checks before the start, then becomes unusable (a file takes
    // its place) while the options window is up: every job fails when it creates its WAV.
    std::vector<std::string> files;
    for (int i = 0; i < GetParam().Files; ++i)
    {
        files.push_back(Dir.File(std::string(1, static_cast<char>('a' + i)) + ".flac"));
        ASSERT_TRUE(test::MakeTone(files.back(), 2, 44100, 0.5, "T"));
    }
    TErrorBoxes boxes;
    Start({});
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File(files.size() > 1 ? "out/AutoCreatedFilename" : "out/a")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this]
             {
                 std::filesystem::remove_all(Dir.File("out"));
                 std::ofstream(Dir.File("out")) << "not a folder";
                 App->Mp3FlacTag->Button1.clicked();
             });
    Form->Button2.clicked(); // a batch returns only when its jobs have ended
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    PumpUntil([] { return !Scripted().Notices.empty(); }, 5000);
    // The progress window keeps its lines until the next batch.
    const std::vector<std::string> listed = App->WaitScreen->FailureLines();
    if (files.size() > 1)
    {
        test::SaveScreenshot(*App->WaitScreen, "progress_window_with_failures");
        App->WaitScreen->hide();
    }

    EXPECT_TRUE(Form->get_visible());
    EXPECT_TRUE(Scripted().Messages.empty()); // no box that waits for OK
    EXPECT_TRUE(boxes.Texts.empty());         // and none from the log windows
    ASSERT_EQ(Scripted().Notices.size(), 1u);
    EXPECT_EQ(Scripted().Failures.size(), 1u) << "the failure is told without the error icon";
    const std::string& notice = Scripted().Notices[0].first;
    for (const std::string& file : files)
        EXPECT_NE(notice.find(ExtractFileName(file)), std::string::npos) << notice;
    EXPECT_NE(notice.find("a file could not be created"), std::string::npos) << notice;
    if (files.size() > 1)
    {
        EXPECT_NE(notice.find("2 of 2 files failed"), std::string::npos) << notice;
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].rfind("a.flac: a file could not be created", 0), 0u) << listed[0];
        EXPECT_EQ(listed[1].rfind("b.flac: a file could not be created", 0), 0u) << listed[1];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingJobs,
                         ::testing::Values(TFailCase{"OneFile", 1}, TFailCase{"BatchOfTwo", 2}),
                         [](const ::testing::TestParamInfo<TFailCase>& p)
                         { return std::string(p.param.Name); });

// Real pauses (11 x 10 s) are used on purpose: Break must cut them short.
TEST_F(Driver, BreakDuringARetryWaitEndsTheJobWithinSeconds)
{
    const std::string source = Dir.File("a.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 0.5, "A"));
    Start({"-f", "wav"});
    App->Host->Timing.RetryCount = 11;
    App->Host->Timing.RetryPauseMs = 10000;
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/a")));
    const int firstWindow = NextWindowId;
    Form->Button3.clicked(); // 44100 Hz to wav: the job starts at once
    // The folder turns read-only while the job decodes; creating its WAV then fails and the job
    // waits (a folder that is gone is not waited for at all).
    if (::mount("tmpfs", Dir.File("out").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    struct TUnmount
    {
        std::string Folder;
        ~TUnmount() { ::umount(Folder.c_str()); }
    } unmount{Dir.File("out")};
    TLogWindow* log = TLogWindow::FindById(firstWindow);
    ASSERT_NE(log, nullptr);
    test::PumpFor(3000); // well into the first pause
    ASSERT_EQ(RunningJobs, 1);
    const auto pressed = std::chrono::steady_clock::now();
    if (TLogWindow* still = TLogWindow::FindById(firstWindow))
        still->Button1Click();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(3));
    PumpUntil([] { return !Scripted().Notices.empty(); }, 2000);
    ASSERT_EQ(Scripted().Notices.size(), 1u);
    // The cause is the read-only folder, not the Break that cut the wait short.
    EXPECT_NE(Scripted().Notices[0].first.find("a file could not be created"), std::string::npos)
        << Scripted().Notices[0].first;
}

TEST_F(Driver, RefusalsBeforeTheStartNameTheReasonAndStartNothing)
{
    // An unrelated song.wav beside the chosen song.flac would be overwritten and then deleted.
    const std::string source = Dir.File("song.ac3");
    ASSERT_TRUE(test::MakeTone(source, 2, 48000, 0.5, "Song"));
    test::WriteLines(Dir.File("song.wav"), {"mine"});
    const std::string mine = ReadBytes(Dir.File("song.wav"));
    Start({});
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("song.flac")));
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    EXPECT_EQ(NextWindowId, firstWindow);
    EXPECT_FALSE(App->Mp3FlacTag->get_visible());
    EXPECT_TRUE(Form->get_visible());
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_NE(Scripted().Messages[0].first.find("song.wav\" exists already"), std::string::npos)
        << Scripted().Messages[0].first;
    EXPECT_EQ(ReadBytes(Dir.File("song.wav")), mine);

    // A SOFA path that does not exist is refused before any file is asked for.
    CurrentSofaFile = Dir.File("gone.sofa");
    Form->ConvertButtonClick(ConvertModeSofa);
    EXPECT_EQ(Scripted().SeenOpens.size(), 1u);
    ASSERT_EQ(Scripted().Messages.size(), 2u);
    EXPECT_NE(Scripted().Messages[1].first.find("gone.sofa\" does not exist"), std::string::npos);
}

TEST_F(Driver, SaveDialogProposesTheFolderOfTheFirstInputEachTime)
{
    std::filesystem::create_directories(Dir.File("one"));
    std::filesystem::create_directories(Dir.File("two"));
    const std::string first = Dir.File("one/a.flac");
    const std::string second = Dir.File("two/b.flac");
    ASSERT_TRUE(test::MakeTone(first, 2, 44100, 0.5, "A"));
    ASSERT_TRUE(test::MakeTone(second, 2, 44100, 0.5, "B"));
    Start({});
    Scripted().Opens.push_back(Pick({first}));
    Scripted().Opens.push_back(Pick({second}));
    Form->Button2.clicked(); // the save dialog is cancelled
    Form->Button2.clicked();
    ASSERT_EQ(Scripted().SeenSaves.size(), 2u);
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, Dir.File("one/"));
    EXPECT_EQ(Scripted().SeenSaves[1].InitialDir, Dir.File("two/"));
}

TEST_F(Driver, LogWindowClosedByHandWhileItsJobRuns)
{
    // Later posts of the job are dropped, the job still delivers its result, and closing the
    // window at the job's end returns at once.
    const std::string source = Dir.File("long.flac");
    ASSERT_TRUE(test::MakeTone(source, 6, 44100, 3.0, "Long"));
    Start({"-f", "wav"});
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/long")));
    const int firstWindow = NextWindowId;
    Form->Button3.clicked();
    TLogWindow* log = TLogWindow::FindById(firstWindow);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(RunningJobs, 1);
    test::SendDelete(*log);
    EXPECT_FALSE(LogWindowExists(firstWindow));
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/long.wav")));
    EXPECT_EQ(NextWindowId, firstWindow + 1);
}

// Emits the toolkit's drag-data-received on the window with a text/uri-list payload, as a file
// manager's drop delivers it (the part of a real drop that reaches the program's handler).
void DropUris(Gtk::Window& window, const std::string& uriList)
{
    GtkSelectionData data{};
    data.selection = GDK_SELECTION_PRIMARY;
    data.target = gdk_atom_intern("text/uri-list", FALSE);
    data.type = data.target;
    data.format = 8;
    data.data = reinterpret_cast<guchar*>(const_cast<char*>(uriList.c_str()));
    data.length = static_cast<gint>(uriList.size());
    data.display = gdk_display_get_default();
    GdkDragContext* context = gdk_drag_context_new();
    g_signal_emit_by_name(window.gobj(), "drag-data-received", context, 10, 10, &data, 0u, GDK_CURRENT_TIME);
    g_object_unref(context);
}

struct TGivenCase
{
    const char* Name;
    bool Dropped; // else named on the command line
};

class GivenFiles : public Driver, public ::testing::WithParamInterface<TGivenCase>
{
};

// Files given from outside skip the open dialog: the save dialog proposes the folder of the first,
// the options window follows, and both are converted for headphones. A missing one is named.
TEST_P(GivenFiles, GoStraightToTheSaveDialogAndAreConverted)
{
    std::filesystem::create_directories(Dir.File("in put"));
    const std::vector<std::string> files = {Dir.File("in put/a.flac"), Dir.File("in put/b.flac")};
    ASSERT_TRUE(test::MakeTone(files[0], 2, 44100, 0.5, "A"));
    ASSERT_TRUE(test::MakeTone(files[1], 6, 48000, 0.5, "B"));
    const std::string missing = Dir.File("in put/gone.flac");
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.wav")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this] { App->Mp3FlacTag->Button1.clicked(); });
    if (GetParam().Dropped)
    {
        Start({"-m", "1"});
        test::PumpFor(200);
        EXPECT_TRUE(Scripted().SeenSaves.empty());
        const std::string dir = "file://" + std::string(Dir.Dir);
        DropUris(*Form, dir + "/in%20put/a.flac\r\n" + dir + "/in%20put/gone.flac\r\n" + dir +
                            "/in%20put/b.flac\r\n");
    }
    else
        Start({"-m", "1", files[0], missing, files[1]});
    // The save dialog comes at once (a drop that is not taken never brings it).
    ASSERT_TRUE(PumpUntil([] { return !Scripted().SeenSaves.empty(); }, 20000));
    ASSERT_TRUE(PumpUntil([this] { return RunningJobs == 0 && Form->get_visible(); }, JobTimeoutMs));
    EXPECT_TRUE(Scripted().SeenOpens.empty());
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "This file is left out:\n" + missing + ": does not exist");
    EXPECT_EQ(Scripted().SeenSaves[0].FileName, "AutoCreatedFilename");
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, Dir.File("in put/"));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/a_HP.wav")));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/b_HP.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenFiles, ::testing::Values(TGivenCase{"OnTheCommandLine", false}, TGivenCase{"Dropped", true}),
    [](const ::testing::TestParamInfo<TGivenCase>& p) { return std::string(p.param.Name); });

// Holds a job in its pause before encoding (the stage-by-stage road makes one) until the test has
// pressed Break in its log window; the finished WAV is there by then.
struct TBreakBeforeEncoding
{
    static constexpr int PauseMs = 33; // told apart from the other pauses by its length
    std::atomic<bool> AtPause{false};
    std::atomic<bool> Released{false};
    std::atomic<bool> Used{false};
};

void HoldBeforeEncoding(TTimingPolicy& timing, const std::shared_ptr<TBreakBeforeEncoding>& hold)
{
    timing.PauseBeforeEncodeMs = TBreakBeforeEncoding::PauseMs;
    timing.Sleep = [hold](int ms)
    {
        if (ms == TBreakBeforeEncoding::PauseMs && !hold->Used.exchange(true))
        {
            hold->AtPause = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!hold->Released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
}

TEST_F(Driver, BreakOfOneConversionIsConfirmedInOneLineNamingTheKeptWav)
{
    const std::string source = Dir.File("a.flac");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 0.5, "A"));
    Start({"--described-road"});
    auto hold = std::make_shared<TBreakBeforeEncoding>();
    HoldBeforeEncoding(App->Host->Timing, hold);
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/a_HP.flac")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this] { App->Mp3FlacTag->Button1.clicked(); });
    const int firstWindow = NextWindowId;
    Form->Button2.clicked();
    ASSERT_TRUE(PumpUntil([hold] { return hold->AtPause.load(); }, JobTimeoutMs));
    ASSERT_NE(TLogWindow::FindById(firstWindow), nullptr);
    TLogWindow::FindById(firstWindow)->Button1Click();
    hold->Released = true;
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    test::PumpFor(300);
    const std::string wav = Dir.File("out/a_HP.wav");
    EXPECT_TRUE(NonEmptyFile(wav));
    EXPECT_FALSE(FileExists(Dir.File("out/a_HP.flac")));
    EXPECT_TRUE(Scripted().Notices.empty()) << Scripted().Notices[0].first; // no box on the next window
    EXPECT_TRUE(Scripted().Messages.empty());
    EXPECT_EQ(Form->OutcomeLine.get_text(),
              "Conversion of a.flac stopped by Break; the finished WAV " + wav + " was kept");
    test::SaveScreenshot(*Form, "main_window_after_break");
    // The next conversion starts with a clean line.
    Form->Button2.clicked(); // the open dialog is cancelled
    EXPECT_EQ(Form->OutcomeLine.get_text(), "");
}

TEST_F(Driver, SkippedFilesAndABreakOfABatchAreListedWithoutABox)
{
    const std::vector<std::string> files = {Dir.File("a.flac"), Dir.File("b.mp4"), Dir.File("c.flac"),
                                            Dir.File("d.flac")};
    ASSERT_TRUE(test::MakeTone(files[0], 2, 44100, 0.5, "A"));
    ASSERT_TRUE(test::MakeVideoOnly(files[1]));
    ASSERT_TRUE(test::MakeTone(files[2], 1, 44100, 0.5, "Mono"));
    ASSERT_TRUE(test::MakeTone(files[3], 2, 44100, 0.5, "D"));
    Start({"-m", "1", "--described-road"});
    auto hold = std::make_shared<TBreakBeforeEncoding>();
    HoldBeforeEncoding(App->Host->Timing, hold);
    Scripted().Opens.push_back(Pick(files));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/AutoCreatedFilename.flac")));
    WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
             [this]
             {
                 App->Mp3FlacTag->CheckBox2.set_active(false); // keep the WAVs
                 App->Mp3FlacTag->Button1.clicked();
             });
    const int firstWindow = NextWindowId;
    WhenThen([hold] { return hold->AtPause.load(); },
             [hold, firstWindow]
             {
                 if (TLogWindow* log = TLogWindow::FindById(firstWindow))
                     log->Button1Click();
                 hold->Released = true;
             });
    std::vector<std::string> listed;
    WhenThen([this] { return App->WaitScreen->FailureLines().size() >= 3; },
             [this, &listed]
             {
                 listed = App->WaitScreen->FailureLines();
                 test::SaveScreenshot(*App->WaitScreen, "progress_window_with_skipped_files");
             });
    Form->Button2.clicked(); // returns when every job has ended
    PumpUntil([] { return !Scripted().Notices.empty(); }, 1000);
    EXPECT_TRUE(Scripted().Notices.empty()) << Scripted().Notices[0].first;
    EXPECT_TRUE(Scripted().Messages.empty());
    const std::string keptWav = Dir.File("out/a_HP.wav");
    const std::vector<std::string> expected = {
        "a.flac: stopped by Break; the finished WAV " + keptWav + " was kept",
        "b.mp4: skipped, no usable audio",
        "c.flac: skipped, mono (one channel); only 2 to 8 channels are converted"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(App->WaitScreen->FailureLines(), expected);
    EXPECT_TRUE(NonEmptyFile(keptWav));
    EXPECT_TRUE(NonEmptyFile(Dir.File("out/d_HP.flac")));
    // Once the progress window is gone, the main window says the same.
    EXPECT_EQ(Form->OutcomeLine.get_text(), expected[0] + "\n" + expected[1] + "\n" + expected[2]);
}

TEST(OptionsWindow, ShowsTagsThatAreNotUtf8SafelyAndKeepsTheirBytesUntilEdited)
{
    TEncodingOptionsWindow options;
    const std::string latin1Title = "Caf\xe9";
    options.Prepare(PrepareOptionsWindow(1, ".flac", {"Artist \xff", latin1Title, "Album", "1999"}));
    EXPECT_EQ(options.Edit2.get_text().raw(), "Caf\xEF\xBF\xBD");
    EXPECT_TRUE(options.Edit1.get_text().validate());
    const TTagTexts kept = options.Tags();
    EXPECT_EQ(kept.Title, latin1Title);
    EXPECT_EQ(kept.Artist, "Artist \xff");
    EXPECT_EQ(kept.Album, "Album");
    options.Edit2.set_text("Edited");
    EXPECT_EQ(options.Tags().Title, "Edited");
    EXPECT_EQ(options.Tags().Artist, "Artist \xff");
}

} // namespace
} // namespace sonvexa
