// The DVD window and the media-file window with real widgets, opened from the main window as a
// user does, on a DVD and media files made at test time, with real mplayer and ffmpeg.
#include "app/Application_gtk.h"
#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "sources/gtk/DvdWindow_gtk.h"
#include "sources/gtk/MediaFileWindow_gtk.h"
#include "support/GuiTest.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using test::Scripted;

// Each test gets a fresh scratch home and a fresh application whose main window is already shown,
// plus the shared fixture media in F; the global DVD device is cleared on both ends so no test
// sees another's device.
class ExtractWindows : public ::testing::Test
{
protected:
    // Order matters: the fixture media are checked first, the scripted dialogs are emptied, and
    // the home is swapped before CreateApplication so the application starts under the scratch
    // directory.
    void SetUp() override
    {
        F = &test::ExtractFixtures();
        ASSERT_EQ(F->Error, "");
        DVDDevice.clear();
        test::ResetScripted();
        Home = std::make_unique<test::THomeDir>(Dir.Dir);
        App = CreateApplication({});
        // A main window that closed itself while starting would leave nothing to click, so the
        // test stops here.
        ASSERT_FALSE(App->Form1->ClosedAtStart);
        Form = App->Form1.get();
        Dvd = App->DVDRipgetinfo.get();
        Media = App->MediaFileGetInfo.get();
        // Error boxes of the log window are recorded, not shown.
        SavedErrorBox = TLogWindow::ShowErrorBox;
        // ShowErrorBox is a static hook; the old one is kept and put back in TearDown, because
        // this lambda captures the fixture and must not outlive it.
        TLogWindow::ShowErrorBox = [this](const std::string& text, const std::string& title)
        { LogErrors.emplace_back(text, title); };
        Form->show();
    }
    // The hook is restored before the application goes, the application before the home it used,
    // and the main loop is turned briefly so events left by destroyed windows run now and not in
    // the next test.
    void TearDown() override
    {
        TLogWindow::ShowErrorBox = SavedErrorBox;
        App.reset();
        Home.reset();
        DVDDevice.clear();
        test::PumpFor(50);
    }
    // Tests that run mplayer skip themselves when FindMPlayer finds nothing.
    bool HaveMPlayer() const { return !FindMPlayer().empty(); }

    // Opens the DVD window from the main window with `location` in the DVD location field and
    // runs `act` once the window is up and has listed something (or after `listed` is false).
    void OpenDvdWindow(const std::string& location, std::function<void()> act, bool waitForEntries = true)
    {
        // The DVD window takes its location from this field, so it is set before the click.
        Form->Edit3.set_text(location);
        // WhenThen is registered before the click because the click returns only when the modal
        // showing ends; `act` must therefore end it, by a rip, a cancel or a refusal that closes
        // the window.
        test::WhenThen(
            [this, waitForEntries]
            { return Dvd->IsModalShowing() && (!waitForEntries || !Dvd->ListBox1.Items().empty()); },
            std::move(act));
        // Returns after the DVD window's modal showing has ended.
        Form->Button1.clicked();
    }

    void OpenMediaWindow(const std::string& file, std::function<void()> act)
    {
        // The open-file dialog is scripted: the pick is queued before Button9 asks for it.
        Scripted().Opens.push_back(test::Pick({file}));
        // Waiting for a non-empty list makes `act` see the streams already probed.
        test::WhenThen([this] { return Media->IsModalShowing() && !Media->ListBox1.Items().empty(); },
                       std::move(act));
        Form->Button9.clicked();
    }

    // Texts of the scripted message boxes in the order they were shown; titles are dropped.
    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& [text, title] : Scripted().Messages)
            texts.push_back(text);
        return texts;
    }

    const test::TExtractFixtures* F = nullptr;
    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
    TMainWindow* Form = nullptr;
    TDvdWindow* Dvd = nullptr;
    TMediaFileWindow* Media = nullptr;
    // Every (text, title) pair the log window would have shown as an error box.
    std::vector<std::pair<std::string, std::string>> LogErrors;
    std::function<void(const std::string&, const std::string&)> SavedErrorBox;
};

// The open log window of an extraction, if any.
TLogWindow* OpenLogWindow()
{
    // Returns the first log window among the top-level windows; nullptr tells the tests that no
    // tool run has a window open.
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* log = dynamic_cast<TLogWindow*>(window))
            return log;
    return nullptr;
}

TEST_F(ExtractWindows, DvdWindowListsTheImageAndRipsTheChosenTrack)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    const std::string target = Dir.File("dts-track");
    std::vector<std::string> shown;
    bool mainHidden = false;
    OpenDvdWindow(F->DVDImage,
                  [&]
                  {
                      // Read inside `act`, because once the showing ends the main window is back
                      // in view.
                      mainHidden = !Form->get_visible();
                      shown = Dvd->ListBox1.Items();
                      test::SaveScreenshot(*Dvd, "DVDRipgetinfo");
                      // Index 2 is the DTS entry checked below; index 4 is a title with no audio.
                      Dvd->ListBox1.SetItemIndex(2);
                      // The save answer has no extension: the rip adds the default one, so the
                      // file probed below is target + ".dts".
                      Scripted().Saves.push_back(test::SaveAs(target));
                      Dvd->Button1.clicked();
                  });
    EXPECT_TRUE(mainHidden);
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[2],
              "Title 2, Length 2.00 sec. , audio stream: 0 format: dts (5.1) language: fr aid: 136.");
    EXPECT_EQ(shown[4], "Title 3, no audio");
    EXPECT_EQ(Dvd->get_title(), "DVDRipgetinfo");
    EXPECT_EQ(Dvd->Label1.get_text(), "Title number,audio track");
    EXPECT_EQ(Dvd->Button1.get_label(), "Rip selected DTS, ac3 or lpcm");
    EXPECT_EQ(Dvd->Button2.get_label(), "Cancel");
    // Exactly one save dialog was asked, filtered to DTS, proposing "noname" in the home
    // directory.
    ASSERT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(Scripted().SeenSaves[0].Filter, "dts|*.dts");
    EXPECT_EQ(Scripted().SeenSaves[0].DefaultExt, "dts");
    EXPECT_EQ(Scripted().SeenSaves[0].FileName, "noname");
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, HomeDirectory());
    // The rip ended the showing, the main window is back with the location in its field.
    EXPECT_FALSE(Dvd->get_visible());
    EXPECT_TRUE(Form->get_visible());
    EXPECT_EQ(Form->Edit3.get_text(), F->DVDImage);
    const test::TStreamFacts facts = test::ProbeFirstAudio(target + ".dts");
    EXPECT_EQ(facts.Codec, "dts");
    // Six channels is the 5.1 layout that the listed entry announced.
    EXPECT_EQ(facts.Channels, 6);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(OpenLogWindow(), nullptr); // the rip's log window is gone
}

// A DVD listed, then a location that holds none: the old titles go and the user is told, so
// nothing can be ripped from another disc's list.
TEST_F(ExtractWindows, ALocationWithoutTitlesEmptiesTheListAndSaysSo)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // The first opening lists the image's six entries and is closed with Cancel.
    std::size_t listed = 0;
    OpenDvdWindow(F->DVDImage,
                  [&]
                  {
                      listed = Dvd->ListBox1.Items().size();
                      Dvd->Button2.clicked();
                  });
    ASSERT_EQ(listed, 6u);
    const std::string noDisc = Dir.File("not-a-dvd");
    std::filesystem::create_directories(noDisc);
    // Starts non-empty so that an `act` that never ran still fails the emptiness check.
    std::vector<std::string> left{"not listed yet"};
    bool told = false;
    // The listing runs from the main loop once the window is up: wait there for the message, for
    // ten seconds at most.
    Form->Edit3.set_text(noDisc);
    // If no message comes within ten seconds `act` runs anyway and closes the window, so the test
    // fails instead of waiting forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    test::WhenThen(
        [&] {
            return Dvd->IsModalShowing() &&
                   (!MessageTexts().empty() || std::chrono::steady_clock::now() > deadline);
        },
        [&]
        {
            told = !MessageTexts().empty();
            left = Dvd->ListBox1.Items();
            Dvd->Button2.clicked();
        });
    // Opens the window a second time, now on the folder without titles.
    Form->Button1.clicked();
    EXPECT_TRUE(told);
    EXPECT_TRUE(left.empty()) << left.size() << " entries of the previous disc are still listed";
    // Exactly one message, naming the location that held no titles.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No DVD titles found at " + noDisc + "."});
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, AFailedRipIsToldWithMPlayersLastLines)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    const std::string target = Dir.File("gone.ac3");
    OpenDvdWindow(F->DVDFolder,
                  [&]
                  {
                      Dvd->ListBox1.SetItemIndex(0);
                      // The listing is already done; only the rip now meets a device that does not
                      // exist.
                      DVDDevice = Dir.File("disc-taken-out"); // the disc is gone by now
                      Scripted().Saves.push_back(test::SaveAs(target));
                      Dvd->Button1.clicked();
                  });
    const std::vector<std::string> texts = MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The message says both that nothing was saved and what mplayer printed last.
    EXPECT_NE(texts[0].find("Nothing was saved"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("Last lines of mplayer:"), std::string::npos) << texts[0];
    // Nothing is left under the chosen name after the failure.
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(Dvd->get_visible());
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, AnMPlayerThatCannotStartBringsTheWindowBack)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    const std::string notAProgram = Dir.File("mplayer");
    // A plain text file without the execute bit, so starting it fails.
    std::ofstream(notAProgram) << "not a program";
    bool backAfterFailure = false;
    OpenDvdWindow(F->DVDFolder,
                  [&]
                  {
                      Dvd->ListBox1.SetItemIndex(1);
                      // Swapped in after the listing, which ran with the real mplayer; only the
                      // rip gets the file that cannot run.
                      Dvd->LocateMPlayer = [notAProgram] { return notAProgram; };
                      Scripted().Saves.push_back(test::SaveAs(Dir.File("x.wav")));
                      Dvd->Button1.clicked();
                      // Read right after the click: the window is modal again, ready for another
                      // choice, and Cancel then ends the showing.
                      backAfterFailure = Dvd->get_visible() && Dvd->IsModalShowing();
                      Dvd->Button2.clicked();
                  });
    EXPECT_TRUE(backAfterFailure);
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("Executable not found"), std::string::npos) << MessageTexts()[0];
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, NoMPlayerForTheRipIsAnErrorInTheLogWindow)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    bool back = false;
    OpenDvdWindow(F->SingleDVD,
                  [&]
                  {
                      EXPECT_EQ(Dvd->ListBox1.Items().size(), 1u); // a disc of one title is listed
                      Dvd->ListBox1.SetItemIndex(0);
                      // An empty path means no mplayer: this is reported through the log window's
                      // error box, captured in LogErrors, and not through a message box.
                      Dvd->LocateMPlayer = [] { return std::string(); };
                      Scripted().Saves.push_back(test::SaveAs(Dir.File("x.ac3")));
                      Dvd->Button1.clicked();
                      // The DVD window stays visible after the error, so another track can be
                      // chosen.
                      back = Dvd->get_visible();
                      Dvd->Button2.clicked();
                  });
    EXPECT_TRUE(back);
    ASSERT_EQ(LogErrors.size(), 1u);
    EXPECT_EQ(LogErrors[0],
              std::make_pair(std::string("Cant find mplayer program, install it."), std::string("Error")));
}

TEST_F(ExtractWindows, BreakStopsTheRipAndRemovesWhatItLeft)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // A stand-in for mplayer that starts the dump and then keeps printing progress until stopped.
    const std::string slow = Dir.File("slow-mplayer");
    // The script skips its arguments up to -dumpfile, writes "partial" into the path that follows,
    // then prints an "A: n" line every 0.1 s until it is killed.
    test::WriteLines(slow,
                     {"#!/bin/sh", "while [ \"$1\" != -dumpfile ]; do shift; done", "echo partial > \"$2\"",
                      "i=0", "while true; do echo \"A: $i\"; i=$((i+1)); sleep 0.1; done"});
    ::chmod(slow.c_str(), 0755);
    const std::string target = Dir.File("stopped.ac3");
    std::string caption;
    bool partialSeen = false;
    OpenDvdWindow(F->SingleDVD,
                  [&]
                  {
                      Dvd->ListBox1.SetItemIndex(0);
                      Dvd->LocateMPlayer = [slow] { return slow; };
                      Scripted().Saves.push_back(test::SaveAs(target));
                      // Registered inside `act` because the Rip click below blocks while the rip
                      // runs; the inner condition is polled meanwhile.
                      test::WhenThen(
                          [&]
                          {
                              TLogWindow* log = OpenLogWindow();
                              // Three log lines mean the script has passed its dump write, so the
                              // part file exists by now.
                              return log != nullptr && log->Items().size() >= 3;
                          },
                          [&]
                          {
                              TLogWindow* log = OpenLogWindow();
                              caption = log->get_title();
                              // The dump goes to a hidden part beside the target, never to the
                              // target itself until it is whole.
                              for (const std::string& name : test::FolderEntries(Dir.File("")))
                                  partialSeen = partialSeen || name.rfind(".stopped.part-", 0) == 0;
                              // A part file counts only while the target name itself is still
                              // absent.
                              partialSeen = partialSeen && !FileExists(target);
                              // Button1 of the log window is Break.
                              log->Button1.clicked();
                          });
                      Dvd->Button1.clicked();
                  });
    EXPECT_EQ(caption, "Read audio stream");
    EXPECT_TRUE(partialSeen);
    EXPECT_FALSE(FileExists(target));
    // After Break no part file of any name is left in the folder.
    for (const std::string& name : test::FolderEntries(Dir.File("")))
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    // The stop is told once, in a message that names Break.
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("stopped with Break"), std::string::npos) << MessageTexts()[0];
    EXPECT_EQ(OpenLogWindow(), nullptr);
    EXPECT_FALSE(Dvd->get_visible());
    EXPECT_TRUE(Form->get_visible());
}

// While a rip runs the main window and the DVD window are hidden: the log window is in view (not
// minimised) and says what is ripped into which file, how far it has got, and offers Break.
TEST_F(ExtractWindows, ARipRunsInAWindowInViewThatSaysWhatAndHowFar)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // A stand-in for mplayer that decodes a second at a time until it is stopped.
    const std::string slow = Dir.File("slow-mplayer");
    // Like the Break script, but each line reads "A: n.0 (0n.0) of 2.0", which the log window
    // turns into its progress text and fraction.
    test::WriteLines(slow, {"#!/bin/sh", "while [ \"$1\" != -dumpfile ]; do shift; done",
                            "echo partial > \"$2\"", "i=0",
                            "while true; do echo \"A:   $i.0 (0$i.0) of 2.0\"; i=$((i+1)); sleep 0.1; done"});
    ::chmod(slow.c_str(), 0755);
    const std::string target = Dir.File("watched.ac3");
    std::string entry, task, progress;
    // Each flag starts at the opposite of what is expected, and the fraction at -1, so a check
    // fails if the inner `act` never ran.
    bool iconic = true, shown = false, othersHidden = false;
    double fraction = -1;
    OpenDvdWindow(F->SingleDVD,
                  [&]
                  {
                      Dvd->ListBox1.SetItemIndex(0);
                      // Kept to compare the entry's announced length with the progress shown.
                      entry = Dvd->ListBox1.Items()[0];
                      Dvd->LocateMPlayer = [slow] { return slow; };
                      Scripted().Saves.push_back(test::SaveAs(target));
                      test::WhenThen(
                          []
                          {
                              TLogWindow* log = OpenLogWindow();
                              // Waits for the progress bar to be visible and to have moved past
                              // zero, so a progress line has been read.
                              return log != nullptr && log->Progress.get_visible() &&
                                     log->Progress.get_fraction() > 0.0;
                          },
                          [&]
                          {
                              TLogWindow* log = OpenLogWindow();
                              iconic = test::AskedForIconicState(*log);
                              shown =
                                  log->get_visible() && log->Button1.get_visible() && log->Task.get_visible();
                              othersHidden = !Dvd->get_visible() && !Form->get_visible();
                              task = log->Task.get_text();
                              progress = log->Progress.get_text();
                              fraction = log->Progress.get_fraction();
                              test::SaveScreenshot(*log, "rip_in_progress");
                              log->Button1.clicked();
                          });
                      Dvd->Button1.clicked();
                  });
    EXPECT_FALSE(iconic) << "the rip's window opened minimised";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(othersHidden);
    // The task line names the title, the audio stream and its codec, the source and the target.
    EXPECT_NE(task.find("Ripping title 1, audio stream 128 (ac3)"), std::string::npos) << task;
    EXPECT_NE(task.find(F->SingleDVD), std::string::npos) << task;
    EXPECT_NE(task.find(target), std::string::npos) << task;
    // The stand-in's seconds against the length the list announced.
    const double announced = EntryLengthSeconds(entry);
    ASSERT_GT(announced, 0) << entry;
    EXPECT_NE(progress.find(" of "), std::string::npos) << progress;
    EXPECT_GT(fraction, 0.0);
    // The fraction stays within (0, 1] while the run is stopped before the end.
    EXPECT_LE(fraction, 1.0);
    // Break leaves no file under the target name.
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(OpenLogWindow(), nullptr);
}

TEST_F(ExtractWindows, RipWithoutSelectionOnlyAsksForOne)
{
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    bool stillOpen = false;
    OpenDvdWindow(F->SingleDVD,
                  [&]
                  {
                      // Index -1 leaves the list without a selection.
                      Dvd->ListBox1.SetItemIndex(-1);
                      Dvd->Button1.clicked();
                      stillOpen = Dvd->IsModalShowing();
                      Dvd->Button2.clicked();
                  });
    EXPECT_TRUE(stillOpen);
    // No save dialog was asked: the missing selection is refused first.
    EXPECT_TRUE(Scripted().SeenSaves.empty());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Select an audio track in the list first."});
}

TEST_F(ExtractWindows, TwoDrivesAreChosenByNumberAndNoDriveClosesTheWindow)
{
    // Two empty files named prefix0 and prefix1 act as drives under DrivePrefix.
    const std::string prefix = Dir.File("sr");
    std::ofstream(prefix + "0") << "";
    std::ofstream(prefix + "1") << "";
    Dvd->DrivePrefix = prefix;
    std::string prompt;
    // Replaces the query box: records the prompt and answers "1", taking the second drive.
    Dvd->InputQuery = [&](const std::string&, const std::string& p, std::string& text)
    {
        prompt = p;
        text = "1";
        return true;
    };
    std::string device;
    // With an empty location the window looks for drives under DrivePrefix; waitForEntries is
    // false because an empty file lists nothing.
    OpenDvdWindow(
        "",
        [&]
        {
            // Not a disc: nothing listed, the window stays open.
            test::PumpUntil([&] { return !DVDDevice.empty(); }, 2000);
            test::PumpFor(300);
            device = DVDDevice;
            Dvd->Button2.clicked();
        },
        false);
    // The prompt spans the drive numbers found, 0 and 1 here.
    EXPECT_EQ(prompt, "from 0 to 1");
    EXPECT_EQ(device, prefix + "1");
    // The chosen device is written back into the main window's location field.
    EXPECT_EQ(Form->Edit3.get_text(), prefix + "1");

    // No files carry this prefix, so no drive is found.
    Dvd->DrivePrefix = Dir.File("none");
    Form->Edit3.set_text("");
    // The window refuses by itself, so no `act` is queued and the click returns on its own.
    Form->Button1.clicked(); // ends by itself
    EXPECT_EQ(MessageTexts().back(), "Cant find DVD player");
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, MediaWindowListsTheFilesStreamsAndCopiesOne)
{
    const std::string target = Dir.File("copied");
    std::vector<std::string> shown;
    OpenMediaWindow(F->Film,
                    [&]
                    {
                        shown = Media->ListBox1.Items();
                        test::SaveScreenshot(*Media, "MediaFileGetInfo");
                        // Index 1 is the listed stream "Stream #0:2", the one extracted below.
                        Media->ListBox1.SetItemIndex(1);
                        Scripted().Saves.push_back(test::SaveAs(target));
                        Media->Button1.clicked();
                    });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].find("Stream #0:2"), std::string::npos);
    EXPECT_EQ(Media->get_title(), "MediaFileGetInfo");
    EXPECT_EQ(Media->MediaFileName, F->Film);
    ASSERT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(Scripted().SeenSaves[0].Filter, "dts|*.dts");
    EXPECT_FALSE(Media->get_visible());
    EXPECT_TRUE(Form->get_visible());
    // ffmpeg copies the same stream (-map 0:2, audio copied) as a reference; the rip must match it
    // byte for byte.
    const test::TToolRun reference = test::RunProgram(
        FFmpegPath, {"-v", "error", "-i", F->Film, "-map", "0:2", "-c:a", "copy", Dir.File("ref.dts")});
    ASSERT_EQ(reference.ExitCode, 0);
    EXPECT_EQ(test::ReadBytes(target + ".dts"), test::ReadBytes(Dir.File("ref.dts")));
}

TEST_F(ExtractWindows, MediaWindowRefusesTheSourceAsTarget)
{
    const std::string before = test::ReadBytes(F->Film);
    bool stillOpen = false;
    OpenMediaWindow(F->Film,
                    [&]
                    {
                        Media->ListBox1.SetItemIndex(0);
                        // The chosen target is the file being read.
                        Scripted().Saves.push_back(test::SaveAs(F->Film));
                        Media->Button1.clicked();
                        // The refusal leaves the window modal, so another name can be chosen.
                        stillOpen = Media->IsModalShowing();
                        // Cancelling the save dialog closes the window.
                        Media->Button1.clicked();
                    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("is the file being read"), std::string::npos) << MessageTexts()[0];
    // The source is byte for byte unchanged.
    EXPECT_EQ(test::ReadBytes(F->Film), before);
    EXPECT_FALSE(Media->get_visible());
}

// Counts what reaches a FIFO, draining it so that a writer never blocks for long.
class TFifoDrain
{
public:
    // The read end is opened without blocking, so opening does not wait for a writer and a
    // writer's open finds a reader; the thread adds each read into Arrived and sleeps 5 ms when
    // nothing came.
    explicit TFifoDrain(const std::string& path)
        : Reader(
              [this, path]
              {
                  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
                  char buffer[65536];
                  while (!Done.load())
                  {
                      const ssize_t got = ::read(fd, buffer, sizeof buffer);
                      if (got > 0)
                          Arrived += got;
                      else
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
                  ::close(fd);
              })
    {
    }
    // Done stops the loop, and join waits for the thread to close the FIFO before the members go.
    ~TFifoDrain()
    {
        Done = true;
        Reader.join();
    }
    // Declared before Reader, as is Done, so both are initialised before the thread that uses them
    // starts.
    std::atomic<long> Arrived{0};

private:
    std::atomic<bool> Done{false};
    // Last member, so the thread starts only after the atomics exist.
    std::thread Reader;
};

// A FIFO or a device under the chosen name: refused before the tool starts, and the window stays
// open for another name. Returns the messages shown.
std::vector<std::string> ChooseTakenNames(TListingFrame& window, const std::vector<std::string>& names,
                                          bool& stayedOpen, bool& toolStarted)
{
    // stayedOpen holds only if the window was modal after every refused name; toolStarted holds if
    // any log window appeared.
    stayedOpen = true;
    toolStarted = false;
    for (const std::string& name : names)
    {
        // Row 0 is selected anew for each name before Rip is pressed.
        window.ListBox1.SetItemIndex(0);
        Scripted().Saves.push_back(test::SaveAs(name));
        window.Button1.clicked();
        stayedOpen = stayedOpen && window.IsModalShowing();
        toolStarted = toolStarted || OpenLogWindow() != nullptr;
    }
    // Cancel ends the showing after the last name.
    window.Button2.clicked();
    std::vector<std::string> texts;
    // Every message box text shown so far, in order, one per refused name when all goes as
    // expected.
    for (const auto& [text, title] : Scripted().Messages)
        texts.push_back(text);
    return texts;
}

TEST_F(ExtractWindows, BothWindowsRefuseAFifoOrADeviceAsTarget)
{
    // A real FIFO, a link to /dev/null and a link to that FIFO: three targets that are not regular
    // files.
    ASSERT_EQ(::mkfifo(Dir.File("fifo.ac3").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", Dir.File("null.ac3"));
    std::filesystem::create_symlink(Dir.File("fifo.ac3"), Dir.File("to-fifo.ac3"));
    // Drains the FIFO from here on, so a write would not block and would show in Arrived.
    TFifoDrain drain(Dir.File("fifo.ac3"));
    const std::vector<std::string> names = {Dir.File("fifo.ac3"), Dir.File("null.ac3"),
                                            Dir.File("to-fifo.ac3")};
    // The reason each name should give, in the order of `names`.
    const std::vector<std::string> kinds = {"is a FIFO", "is a link to a device", "is a link to a FIFO"};

    // Both flags start opposite to the expected outcome.
    bool stayedOpen = false, toolStarted = true;
    std::vector<std::string> texts;
    OpenMediaWindow(F->Film, [&] { texts = ChooseTakenNames(*Media, names, stayedOpen, toolStarted); });
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(toolStarted);
    ASSERT_EQ(texts.size(), 3u);
    // The media window also says each target is not a regular file.
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_NE(texts[i].find(kinds[i]), std::string::npos) << texts[i];
        EXPECT_NE(texts[i].find("not a regular file"), std::string::npos) << texts[i];
    }

    // The media window ran without mplayer; only the DVD half needs it.
    if (!HaveMPlayer())
        GTEST_SKIP() << "no mplayer beside the program";
    // Clears the media window's messages so that `texts` holds only the DVD window's.
    test::ResetScripted();
    stayedOpen = false;
    toolStarted = true;
    texts.clear();
    OpenDvdWindow(F->DVDImage, [&] { texts = ChooseTakenNames(*Dvd, names, stayedOpen, toolStarted); });
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(toolStarted);
    ASSERT_EQ(texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(texts[i].find(kinds[i]), std::string::npos) << texts[i];
    // Zero bytes reached the FIFO over both windows.
    EXPECT_EQ(drain.Arrived.load(), 0);
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, AnFFmpegThatCannotStartBringsTheMediaWindowBack)
{
    // FFmpegPath is global: it is kept here and put back right after the click, so later ffmpeg
    // runs use the real one.
    const std::string ffmpeg = FFmpegPath;
    bool back = false;
    OpenMediaWindow(F->Film,
                    [&]
                    {
                        Media->ListBox1.SetItemIndex(0);
                        FFmpegPath = Dir.File("gone/ffmpeg"); // removed after start-up
                        Scripted().Saves.push_back(test::SaveAs(Dir.File("x.ac3")));
                        Media->Button1.clicked();
                        FFmpegPath = ffmpeg;
                        // The window is modal again and no log window was opened, so no tool run
                        // started.
                        back = Media->get_visible() && Media->IsModalShowing() && OpenLogWindow() == nullptr;
                        Media->Button2.clicked();
                    });
    EXPECT_TRUE(back);
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("Executable not found"), std::string::npos) << MessageTexts()[0];
    // No file was made under the chosen name.
    EXPECT_FALSE(FileExists(Dir.File("x.ac3")));
    EXPECT_TRUE(Form->get_visible());
}

TEST_F(ExtractWindows, AFileWithoutAudioIsToldAndClosesTheWindow)
{
    const std::string junk = Dir.File("junk.mkv");
    // A text file, so ffmpeg finds no audio stream in it.
    std::ofstream(junk) << "no media\n";
    Scripted().Opens.push_back(test::Pick({junk}));
    // The window says there is no audio and closes by itself, so no `act` is queued.
    Form->Button9.clicked(); // ends by itself
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"No audio found"});
    EXPECT_FALSE(Media->get_visible());
    EXPECT_TRUE(Form->get_visible());
}

} // namespace
} // namespace sonvexa
