// The "Add to film" choice of the encoding options window and the batch driver that carries it
// out: the frame's rules with real widgets, then whole conversions of films made with ffmpeg at
// test time (the copy appears under its final name, the hidden track WAV goes, what an mp4 copy
// leaves out is told while nothing is written yet, a batch converts a file without video as usual).
#include "app/Application_gtk.h"
#include "app/MainWindowRules.h"
#include "convert/AddToFilm.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonvexa
{
namespace
{

using test::Pick;
using test::PumpUntil;
using test::SaveAs;
using test::Scripted;
using test::WhenThen;

// Three minutes for a whole conversion, in the tests and before TearDown destroys the application.
constexpr int JobTimeoutMs = 180000;

// One source whose video presence is `video`, with Matroska as the container; the name gives the
// copy name "Big Film.headphones.mkv".
TFilmChoiceSetup FilmSetup(bool video)
{
    return PrepareFilmChoice({"/films/Big Film.mkv"}, {video}, EFilmContainer::Matroska);
}

TEST(FilmFrame, IsOfferedOnlyForAFileWithVideoAndNamesTheCopy)
{
    TEncodingOptionsWindow options;
    options.PrepareFilm(FilmSetup(false));
    // Without video the frame is greyed and Film().Add stays false even when ticked.
    EXPECT_FALSE(options.FilmFrame.is_sensitive());
    options.FilmCheck.set_active(true);
    EXPECT_FALSE(options.Film().Add); // ticked, but not offered: no copy
    // The tick set above survives the new preparation, so with video Add becomes true.
    options.PrepareFilm(FilmSetup(true));
    EXPECT_TRUE(options.FilmFrame.is_sensitive());
    EXPECT_TRUE(options.Film().Add);
    EXPECT_EQ(options.FilmName.get_text(), "Copy: Big Film.headphones.mkv");
    // Unticking greys the codec, container and title controls.
    options.FilmCheck.set_active(false);
    for (Gtk::Widget* control :
         std::initializer_list<Gtk::Widget*>{&options.FilmCodec, &options.FilmFormat, &options.FilmTitle})
        EXPECT_FALSE(control->is_sensitive()) << control->get_name();
    options.FilmCheck.set_active(true);
    EXPECT_TRUE(options.FilmTitle.is_sensitive());
    test::SaveScreenshot(options, "options_window_film");
}

// One container/codec interplay case: the starting rows of both combos, which combo is changed, to
// what row, and the rows both must show afterwards.
struct TSettleCase
{
    const char* Name;
    // For example mp4_moves_flac_to_opus starts at codec 1 and container 0, sets the container to
    // row 1 (mp4), and expects codec 0 and a name ending in .mp4.
    int Codec, Format; // the rows before the change
    bool ChangeFormat; // the container is changed (else the codec)
    int NewRow;        // the row chosen
    int WantCodec, WantFormat;
};

class FilmFrameSettles : public ::testing::TestWithParam<TSettleCase>
{
};

// mp4 takes opus and aac only: the other choice gives way to the one just made.
TEST_P(FilmFrameSettles, ToACodecTheContainerTakes)
{
    const TSettleCase& c = GetParam();
    TEncodingOptionsWindow options;
    options.PrepareFilm(FilmSetup(true));
    options.FilmCheck.set_active(true);
    options.FilmCodec.set_active(c.Codec);
    options.FilmFormat.set_active(c.Format);
    (c.ChangeFormat ? options.FilmFormat : options.FilmCodec).set_active(c.NewRow);
    EXPECT_EQ(options.FilmCodec.get_active_row_number(), c.WantCodec);
    EXPECT_EQ(options.FilmFormat.get_active_row_number(), c.WantFormat);
    // Container row 1 makes the copy name end in .mp4, any other row in .mkv.
    EXPECT_EQ(options.FilmName.get_text(),
              c.WantFormat == 1 ? "Copy: Big Film.headphones.mp4" : "Copy: Big Film.headphones.mkv");
}

INSTANTIATE_TEST_SUITE_P(Cases, FilmFrameSettles,
                         ::testing::Values(TSettleCase{"mp4_moves_flac_to_opus", 1, 0, true, 1, 0, 1},
                                           TSettleCase{"mp4_moves_ac3_to_opus", 3, 0, true, 1, 0, 1},
                                           TSettleCase{"mp4_keeps_aac", 2, 0, true, 1, 2, 1},
                                           TSettleCase{"flac_moves_mp4_to_mkv", 0, 1, false, 1, 1, 0},
                                           TSettleCase{"ac3_moves_mp4_to_mkv", 0, 1, false, 3, 3, 0},
                                           TSettleCase{"aac_keeps_mp4", 0, 1, false, 2, 2, 1},
                                           TSettleCase{"mkv_takes_ac3", 1, 0, false, 3, 3, 0}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(FilmFrame, ClosingWithoutOkPutsTheChoiceBack)
{
    TEncodingOptionsWindow options;
    options.PrepareFilm(FilmSetup(true));
    // Registered before ShowModal, which blocks; the changes are made while modal, then the window
    // is closed by a delete event, not by OK.
    WhenThen([&options] { return options.IsModalShowing(); },
             [&options]
             {
                 options.FilmCheck.set_active(true);
                 options.FilmCodec.set_active(2);
                 options.FilmTitle.set_text("Mine");
                 test::SendDelete(options);
             });
    // A close without OK must not report mrOk.
    EXPECT_NE(options.ShowModal(), mrOk);
    // The tick, codec and title are back to their prepared values: not added, Opus, no title.
    const TFilmChoice kept = options.Film();
    EXPECT_FALSE(kept.Add);
    EXPECT_EQ(kept.Codec, EFilmCodec::Opus);
    EXPECT_EQ(kept.Title, "");
}

// A 2-second film: video, 5.1 AC-3 in English from 0.5 s, and a text attachment (which an mp4
// copy cannot hold).
bool MakeFilm(const std::string& dir, const std::string& path)
{
    test::WriteLines(dir + "/notes.txt", {"attached notes"});
    // The audio begins 0.5 s in and lasts 1.5 s, ending with the 2 s video; the pan gives each of
    // the six channels a different share of the sine. Returns whether ffmpeg made the file.
    return test::MakeWithFFmpeg(
        {"-f",
         "lavfi",
         "-i",
         "testsrc=s=64x48:r=25:d=2",
         "-itsoffset",
         "0.5",
         "-f",
         "lavfi",
         "-i",
         "sine=f=440:r=48000:d=1.5",
         "-filter_complex",
         "[1]pan=5.1(side)|c0=c0|c1=0.5*c0|c2=0.7*c0|c3=0.1*c0|c4=0.3*c0|c5=0.2*c0[a]",
         "-map",
         "0:v",
         "-map",
         "[a]",
         "-c:v",
         "mpeg4",
         "-c:a",
         "ac3",
         "-metadata:s:a:0",
         "language=eng",
         "-attach",
         dir + "/notes.txt",
         "-metadata:s:t",
         "mimetype=text/plain"},
        path);
}

// Both roads: the streamed one feeds the copy from the conversion's second pass, the
// stage-by-stage one copies the film when the conversion has written its track.
class FilmDriver : public ::testing::TestWithParam<bool>
{
protected:
    // Global job state is cleared, the film is made before the application starts, and the road
    // (false streamed, true stage by stage) is set from the parameter.
    void SetUp() override
    {
        CurrentSofaFile.clear();
        RunningJobs = 0;
        test::ResetScripted();
        Home = std::make_unique<test::THomeDir>(Dir.Dir);
        std::filesystem::create_directories(Dir.File("films"));
        std::filesystem::create_directories(Dir.File("out"));
        ASSERT_TRUE(MakeFilm(Dir.Dir, Dir.File("films/film.mkv")));
        App = CreateApplication({});
        Form = App->Form1.get();
        Form->DescribedRoad = GetParam();
        // Shortens the pauses the job host waits, keeping each conversion quick.
        test::UseShortJobPauses(*App->Host);
        Form->show();
    }
    void TearDown() override
    {
        // Waits for every job to end before the application is destroyed.
        PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs);
        App.reset();
        Home.reset();
    }
    // Ticks "Add to film" with the container row `format` when the options window shows.
    void ChooseFilm(int format, const std::string& title)
    {
        // Runs when the options window shows: checks the offered copy name, ticks the frame, sets
        // container and title, then presses OK.
        WhenThen([this] { return App->Mp3FlacTag->IsModalShowing(); },
                 [this, format, title]
                 {
                     TEncodingOptionsWindow& options = *App->Mp3FlacTag;
                     EXPECT_TRUE(options.FilmFrame.is_sensitive());
                     EXPECT_EQ(options.FilmName.get_text(), "Copy: film.headphones.mkv");
                     options.FilmCheck.set_active(true);
                     options.FilmFormat.set_active(format);
                     options.FilmTitle.set_text(title);
                     options.Button1.clicked();
                 });
    }
    // File names in the output folder, sorted so lists compare in a fixed order.
    std::vector<std::string> OutFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.File("out")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
    TMainWindow* Form = nullptr;
};

TEST_P(FilmDriver, OneFilmGetsItsCopyWithTheTrackAndNothingElseIsLeft)
{
    // One film is picked; the save answer names a .flac output in the output folder.
    Scripted().Opens.push_back(Pick({Dir.File("films/film.mkv")}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/film_HP.flac")));
    ChooseFilm(0, "My mix");
    Form->Button2.clicked();
    const std::string copy = Dir.File("out/film.headphones.mkv");
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    // The streamed front() is only evaluated when the check fails, that is when the list is not
    // empty.
    EXPECT_TRUE(Scripted().Messages.empty()) << Scripted().Messages.front().first;
    EXPECT_TRUE(Scripted().Notices.empty()) << Scripted().Notices.front().first;
    // Only the film copy remains: no track WAV and no part file.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"film.headphones.mkv"}); // no WAV, no part file
    const TFilmSource made = ProbeFilmSource(FindFFprobe(), copy);
    // The source's audio track plus the new one.
    ASSERT_EQ(made.AudioCount(), 2);
    EXPECT_TRUE(made.HasVideo());
    EXPECT_EQ(made.Audio(1)->Codec, "opus");
    EXPECT_EQ(made.Audio(1)->Title, "My mix");
    EXPECT_EQ(made.Audio(1)->Language, "eng");
    // The new track becomes the default and the source track loses the flag; its language is taken
    // from the source track.
    EXPECT_EQ(made.Audio(1)->Disposition.at("default"), 1);
    EXPECT_EQ(made.Audio(0)->Disposition.at("default"), 0);
    EXPECT_EQ(Form->OutcomeLine.get_text(), "Film copy made: " + copy);
    EXPECT_TRUE(Form->get_visible());
}

// Looks at the output folder while a message box is up.
class TLookingDialogs : public test::TScriptedDialogs
{
public:
    // Must be set before any message is shown; it is called with no check.
    std::function<void()> OnMessage;
    void ShowMessage(const std::string& text, const std::string& title) override
    {
        // Runs before the message is recorded, so the test sees the folder at the moment the box
        // is up.
        OnMessage();
        test::TScriptedDialogs::ShowMessage(text, title);
    }
};

TEST_P(FilmDriver, WhatAnMp4CopyLeavesOutIsToldBeforeAnythingIsWritten)
{
    auto dialogs = std::make_shared<TLookingDialogs>();
    std::vector<std::string> filesWhenTold;
    bool told = false;
    dialogs->OnMessage = [&]
    {
        told = true;
        filesWhenTold = OutFiles();
    };
    dialogs->Opens.push_back(Pick({Dir.File("films/film.mkv")}));
    dialogs->Saves.push_back(SaveAs(Dir.File("out/film_HP.flac")));
    // These dialogs replace the scripted ones for this test.
    SetDialogs(dialogs);
    // Container row 1 is mp4, which cannot hold the text attachment.
    ChooseFilm(1, "");
    Form->Button2.clicked();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    ASSERT_EQ(dialogs->Messages.size(), 1u);
    // One message, naming the mp4 copy and the attachment stream left out.
    EXPECT_NE(dialogs->Messages[0].first.find("film.headphones.mp4: Left out: stream 2 (attachment"),
              std::string::npos)
        << dialogs->Messages[0].first;
    EXPECT_TRUE(told);
    // The folder was still empty when the message showed.
    EXPECT_TRUE(filesWhenTold.empty());
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"film.headphones.mp4"});
    const TFilmSource made = ProbeFilmSource(FindFFprobe(), Dir.File("out/film.headphones.mp4"));
    ASSERT_EQ(made.AudioCount(), 2);
    EXPECT_EQ(made.Audio(1)->Codec, "opus");
}

TEST_P(FilmDriver, ABatchConvertsAFileWithoutVideoAsUsualAndSaysSo)
{
    std::filesystem::create_directories(Dir.File("batch"));
    // The film is moved so that it and a tone file without video are converted in one batch.
    std::filesystem::rename(Dir.File("films/film.mkv"), Dir.File("batch/film.mkv"));
    ASSERT_TRUE(test::MakeTone(Dir.File("batch/song.flac"), 2, 44100, 1.0, "Song"));
    Scripted().Opens.push_back(Pick({Dir.File("batch/film.mkv"), Dir.File("batch/song.flac")}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/x.flac")));
    ChooseFilm(0, "");
    Form->Button2.clicked();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    // The film gets its copy, the tone a normal conversion named after its source.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"film.headphones.mkv", "song_HP.flac"}));
    EXPECT_NE(
        Form->OutcomeLine.get_text().find("song.flac: no video stream: converted as without Add to film"),
        std::string::npos)
        << Form->OutcomeLine.get_text();
    const TFilmSource made = ProbeFilmSource(FindFFprobe(), Dir.File("out/film.headphones.mkv"));
    ASSERT_EQ(made.AudioCount(), 2);
    // With no title given, the new track gets "Headphones (binaural)".
    EXPECT_EQ(made.Audio(1)->Title, "Headphones (binaural)");
}

TEST_P(FilmDriver, ACopyThatFailsAfterItsConversionIsToldAndLeavesNothing)
{
    // A folder stands under the copy's name: the conversion runs, the copy is refused.
    std::filesystem::create_directories(Dir.File("out/film.headphones.mkv"));
    Scripted().Opens.push_back(Pick({Dir.File("films/film.mkv")}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/film_HP.flac")));
    ChooseFilm(0, "");
    Form->Button2.clicked();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    // The failure comes as one notice naming the reason.
    ASSERT_EQ(Scripted().Notices.size(), 1u);
    const std::string& told = Scripted().Notices[0].first;
    EXPECT_NE(told.find(" failed: "), std::string::npos) << told;
    EXPECT_NE(told.find(Dir.File("out/film.headphones.mkv") + " exists and is not a regular file"),
              std::string::npos)
        << told;
    // Only the folder stands there, and it stays empty: nothing was written into it or beside it.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{"film.headphones.mkv"});
    EXPECT_TRUE(std::filesystem::is_empty(Dir.File("out/film.headphones.mkv")));
    EXPECT_TRUE(Form->get_visible());
}

// false runs the streamed road, true the stage-by-stage one, matching DescribedRoad in SetUp.
INSTANTIATE_TEST_SUITE_P(Roads, FilmDriver, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "stage_by_stage" : "streamed"; });

} // namespace
} // namespace sonvexa
