// The "Level" frame of the encoding options window with real widgets: what it shows at first and
// remembers for the next start, a bad value named before any job, and a whole conversion through
// the batch driver with the frame set to -18 LUFS and +6 dB dialogue, measured by ffmpeg.
#include "app/Application_gtk.h"
#include "commands/ProcessRunners.h"
#include "convert/ConversionJob.h"
#include "convert/LevelMemory.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <cmath>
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

// Limit for waiting on the driver's job in the conversion test, in milliseconds: 180000 ms is
// three minutes. The limit is wide because a whole encode and the conversion steps run before
// RunningJobs falls back to zero.
constexpr int JobTimeoutMs = 180000;

// ffmpeg's ebur128 integrated loudness of a file; NAN when it tells none.
double FFmpegIntegrated(const std::string& path)
{
    // ffmpeg is run with the null muxer ("-f null -"), so the file is only decoded and measured
    // and nothing is written.
    TProcess ffmpeg;
    ffmpeg.Executable = FindFFmpeg();
    // With framelog=verbose, ebur128 prints a log line per frame as well as a closing summary.
    // Those per-frame lines also carry an "I:" field, which is why the loop below needs the
    // "Summary:" latch.
    ffmpeg.Parameters = {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true:framelog=verbose",
                         "-f",           "null",     "-"};
    const std::vector<std::string> lines = RunCollectOutput(ffmpeg, false);
    double value = NAN;
    // summary turns true at the first line holding "Summary:" and stays true for every line after
    // it, so only the summary's "I:" is parsed.
    bool summary = false;
    for (const std::string& line : lines)
    {
        summary = summary || line.find("Summary:") != std::string::npos;
        // The number is the text between "I:" and "LUFS". If "LUFS" is absent, find gives npos,
        // the length becomes huge, and substr takes the rest of the line.
        const std::size_t at = line.find("I:");
        if (summary && at != std::string::npos)
            TryStrToFloat(line.substr(at + 2, line.find("LUFS") - at - 2), value);
    }
    // Stays NAN when no line after "Summary:" held "I:". A later matching line overwrites an
    // earlier one.
    return value;
}

// Each test gets its own scratch directory as XDG_CONFIG_HOME, so a level.conf written by one test
// is not read by the next. The scripted dialog answers are also emptied before each test.
class LevelFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Config = std::make_unique<test::TEnvGuard>("XDG_CONFIG_HOME", Dir.Dir);
        test::ResetScripted();
    }
    // Dir is declared before Config, so members are destroyed in reverse order: the environment
    // guard goes before the scratch directory it points at.
    test::TScratchDir Dir;
    std::unique_ptr<test::TEnvGuard> Config;
};

// Checks the first-start defaults: peak mode at index 0 with the target greyed out, and no
// loudness. It then sets loudness values inside the modal loop and confirms them with OK. Finally
// a second window must show the same choices again.
TEST_F(LevelFrame, ShowsPeakNormalisationAtFirstAndRemembersWhatOkConfirmed)
{
    {
        TEncodingOptionsWindow window;
        EXPECT_EQ(window.LevelFrame.get_label(), "Level");
        EXPECT_EQ(window.LevelMode.ItemIndex(), 0);
        EXPECT_FALSE(window.LevelTarget.get_sensitive()); // the target belongs to loudness
        EXPECT_EQ(window.LevelDrc.ItemIndex(), 0);
        EXPECT_FALSE(window.LevelChoice().Loudness);
        // ShowModal below blocks until the window closes. So the entries are filled from inside
        // the modal loop once IsModalShowing reports the window up, and Button1 ends it.
        WhenThen([&window] { return window.IsModalShowing(); },
                 [&window]
                 {
                     window.LevelMode.SetItemIndex(1);
                     EXPECT_TRUE(window.LevelTarget.get_sensitive());
                     window.LevelTarget.get_entry()->set_text("-18 LUFS");
                     window.LevelDialogue.get_entry()->set_text("+6 dB");
                     window.LevelDrc.SetItemIndex(1);
                     test::SaveScreenshot(window, "options_window_level");
                     window.Button1.clicked();
                 });
        EXPECT_EQ(window.ShowModal(), mrOk);
        // The entry texts are parsed: "-18 LUFS" becomes -18.0, "+6 dB" becomes 6.0, and DRC index
        // 1 maps to EDynamicRange::Mastered.
        const TLevelSettings level = window.LevelChoice();
        EXPECT_TRUE(level.Loudness);
        EXPECT_EQ(level.TargetLufs, -18.0);
        EXPECT_EQ(level.DialogueDb, 6.0);
        EXPECT_EQ(level.DynamicRange, EDynamicRange::Mastered);
        // GainTags comes back true although no gain-tag control was touched here.
        EXPECT_TRUE(level.GainTags);
    }
    EXPECT_TRUE(FileExists(Dir.File("sonvexa/level.conf")));
    TEncodingOptionsWindow next; // the next start
    EXPECT_EQ(next.LevelMode.ItemIndex(), 1);
    EXPECT_EQ(next.LevelTarget.get_entry()->get_text(), "-18 LUFS");
    EXPECT_EQ(next.LevelDialogue.get_entry()->get_text(), "+6 dB");
    EXPECT_EQ(next.LevelDrc.ItemIndex(), 1);
}

// A target outside the range is refused with one message, and the modal loop keeps running until a
// valid value is confirmed by a second OK.
TEST_F(LevelFrame, ABadValueIsNamedAndTheWindowStaysOpenUntilItIsMended)
{
    TEncodingOptionsWindow window;
    int clicks = 0;
    WhenThen([&window] { return window.IsModalShowing(); },
             [&window, &clicks]
             {
                 window.LevelMode.SetItemIndex(1);
                 // -3 lies above the -5.0 LUFS ceiling named in the message, so the first OK is
                 // refused. A bare number without "LUFS" is also read as a target.
                 window.LevelTarget.get_entry()->set_text("-3");
                 window.Button1.clicked();
                 ++clicks;
                 EXPECT_TRUE(window.IsModalShowing()); // still open
                 window.LevelTarget.get_entry()->set_text("-20");
                 window.Button1.clicked();
             });
    EXPECT_EQ(window.ShowModal(), mrOk);
    // One run of the scripted block means both OK presses happened inside the same modal showing.
    EXPECT_EQ(clicks, 1);
    // Only one message: the mended "-20" passed the check without another.
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "The loudness target must lie from -50.0 to -5.0 LUFS");
    EXPECT_EQ(window.LevelChoice().TargetLufs, -20.0);
}

// Closing by the title-bar button instead of OK drops the edits, and the frame shows the stored
// choice again. With a fresh config directory, that stored choice is the default one.
TEST_F(LevelFrame, ClosingWithoutOkPutsTheFrameBack)
{
    TEncodingOptionsWindow window;
    WhenThen([&window] { return window.IsModalShowing(); },
             [&window]
             {
                 window.LevelMode.SetItemIndex(1);
                 window.LevelDialogue.get_entry()->set_text("3");
                 test::SendDelete(window);
             });
    EXPECT_NE(window.ShowModal(), mrOk);
    EXPECT_EQ(window.LevelMode.ItemIndex(), 0);
    EXPECT_EQ(window.LevelDialogue.get_entry()->get_text(), "0 dB");
    EXPECT_FALSE(window.LevelChoice().Loudness);
}

TEST_F(LevelFrame, AConversionThroughTheDriverReadsTheChosenLoudness)
{
    // These globals are shared by all tests and read by the driver. They are reset so no SOFA file
    // or job count from another test leaks in.
    CurrentSofaFile.clear();
    RunningJobs = 0;
    // HOME points at the scratch directory, so start-up finds no default.hrtf or default.sofa from
    // the real home.
    const test::THomeDir home(Dir.Dir);
    std::filesystem::create_directories(Dir.File("out"));
    const std::string source = Dir.File("film.flac");
    ASSERT_TRUE(test::MakeTone(source, 6, 48000, 4.0, "Film"));
    auto app = CreateApplication({});
    TTimingPolicy& timing = app->Host->Timing;
    // All settle and encode pauses are shortened to 20 ms, and both free-space minimums are set to
    // 0 GiB. This keeps the job short on the test machine.
    timing.SettleBeforeCloseMs = timing.SettleAfterCloseMs = timing.PauseBeforeEncodeMs = 20;
    timing.FreeSpaceStereoGiB = timing.FreeSpaceSurroundGiB = 0;
    app->Host->CloseFirstPauseMs = 10;
    app->Host->ClosePollPauseMs = 50;
    app->Form1->show();
    // The queued answers are taken in order: the open dialog yields the source file, and the save
    // dialog yields the output path.
    Scripted().Opens.push_back(Pick({source}));
    Scripted().Saves.push_back(SaveAs(Dir.File("out/film_HP.flac")));
    // The options window comes up modally during the Button2 handler. The scripted block sets -18
    // LUFS and +6 dB dialogue there and confirms with OK.
    WhenThen([&app] { return app->Mp3FlacTag->IsModalShowing(); },
             [&app]
             {
                 TEncodingOptionsWindow& options = *app->Mp3FlacTag;
                 options.LevelMode.SetItemIndex(1);
                 options.LevelTarget.get_entry()->set_text("-18 LUFS");
                 options.LevelDialogue.get_entry()->set_text("+6 dB");
                 options.Button1.clicked();
             });
    // Button2 is the "Convert to HeadPhone audio" button.
    app->Form1->Button2.clicked();
    ASSERT_TRUE(PumpUntil([] { return RunningJobs == 0; }, JobTimeoutMs));
    // The names found in the output folder are collected only to explain a missing output file in
    // the failure message.
    std::string made;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.File("out")))
        made += entry.path().filename().string() + " ";
    ASSERT_TRUE(FileExists(Dir.File("out/film_HP.flac"))) << made;
    // The written file must measure within 0.2 LU of the chosen -18 LUFS target.
    EXPECT_NEAR(FFmpegIntegrated(Dir.File("out/film_HP.flac")), -18.0, 0.2);
    // The application and its windows are released while the home guard and scratch directory
    // still exist.
    app.reset();
}

} // namespace
} // namespace sonvexa
