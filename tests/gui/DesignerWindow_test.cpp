// The HRTF designer with real widgets: its texts, the test buttons writing the expected WAV and
// starting a stand-in player, numbers that do not convert or are out of range, saving and opening,
// closing with and without loading the saved set into the main window and the curve window. Screenshots of
// each window land in the build's screenshots folder.
#include "app/Application_gtk.h"
#include "convert/ConversionJob.h"
#include "hrtfdesigner/gtk/CurveWindow_gtk.h"
#include "hrtfdesigner/gtk/DesignerWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/GuiTest.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using test::PumpUntil;
using test::SaveAs;
using test::Scripted;
using test::WhenThen;
using Lines = std::vector<std::string>;

using test::TEnvGuard;

// A stand-in player that writes its arguments, one a line, then "end", to "<its path>.args".
void WriteStandInPlayer(const std::string& path)
{
    // The stream is closed before the mode is set, so the whole script is flushed before anything
    // can start it.
    std::ofstream script(path);
    script << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } > \"$0.args\"\n";
    script.close();
    // owner_all replaces the whole mode with read, write and execute for the owner alone, which is
    // what lets the script run.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A missing or unreadable file yields an empty list, which PlayerArguments reads as "not run yet".
Lines ReadLines(const std::string& path)
{
    std::ifstream in(path);
    Lines lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The player's arguments once it has run; empty when it did not run within the time.
Lines PlayerArguments(const std::string& argsFile, int timeoutMs = 10000)
{
    // The file is read again on every poll because the script may still be writing it while the
    // condition is checked.
    Lines lines;
    PumpUntil(
        [&]
        {
            lines = ReadLines(argsFile);
            // Only a last line of "end" counts, so a half-written file is never taken as the full
            // argument list.
            return !lines.empty() && lines.back() == "end";
        },
        timeoutMs);
    // After a timeout the lines may be empty or partial; both give an empty result, so a
    // comparison with the expected arguments fails.
    if (lines.empty() || lines.back() != "end")
        return {};
    // Drops the marker and leaves only the arguments: {"/x/tmp/a.wav", "end"} becomes
    // {"/x/tmp/a.wav"}.
    lines.pop_back();
    return lines;
}

std::uintmax_t SizeOf(const std::string& path)
{
    // The non-throwing overload: a file that does not exist gives 0, the same as an empty file,
    // and the tests treat both as "nothing written".
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

class Designer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears scripted message boxes and dialog answers left by an earlier test before anything
        // can show one.
        test::ResetScripted();
        std::filesystem::create_directories(Dir.File("tmp"));
        std::filesystem::create_directories(Dir.File("bin"));
        std::filesystem::create_directories(Dir.File("home"));
        // The player is written before PATH is narrowed to bin, so it is the only paplay that can
        // be found.
        WriteStandInPlayer(Dir.File("bin/paplay"));
        Temp = std::make_unique<TEnvGuard>("TEMP", Dir.File("tmp"));
        // Only the stand-in player is on the search path (a real one may be installed elsewhere).
        Path = std::make_unique<TEnvGuard>("PATH", Dir.File("bin"));
        Home = std::make_unique<test::THomeDir>(Dir.File("home"));
        // Built last, once TEMP points at the scratch tmp folder: the window makes its two
        // temporary files there as it is constructed (see DesignerWithoutTemporaryDirectory).
        Form = std::make_unique<TDesignerWindow>();
        // The retries of the test WAV's files: counted, not slept.
        Form->Timing.Sleep = [this](int) { ++Pauses; };
    }
    void TearDown() override
    {
        // The window goes first so its temporary files are removed before the environment is
        // restored; the guards are then released in the reverse of the order SetUp made them.
        Form.reset();
        Home.reset();
        Path.reset();
        Temp.reset();
    }

    // Sorted, so the listing does not depend on the order the directory returns.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.File("tmp")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void SetMemo(TMemo& memo, const Lines& lines)
    {
        std::string text;
        // Joins with "\n" and no trailing newline: {"a", "b"} gives "a\nb", and an empty list
        // clears the memo.
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i ? "\n" : "") + lines[i];
        memo.View.get_buffer()->set_text(text);
    }

    std::string ArgsFile() const { return Dir.File("bin/paplay.args"); }

    // Declared first, so it is destroyed last, after the guards and the window that use paths
    // inside it.
    test::TScratchDir Dir;
    std::unique_ptr<TEnvGuard> Temp;
    std::unique_ptr<TEnvGuard> Path;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TDesignerWindow> Form;
    // Counts calls to the window's Sleep hook instead of pausing, so a test can check that no
    // retry was needed.
    int Pauses = 0;
};

// ---- texts ---------------------------------------------------------------------------------------

TEST_F(Designer, ShowsEveryTextAsDesigned)
{
    TDesignerWindow& f = *Form;
    EXPECT_EQ(f.get_name(), "HRTFForm");
    EXPECT_EQ(f.get_title(), "Create HRTF");
    // HintOf reads a hint apart from any tooltip; the buttons and HalfPulse below have hints but
    // no tooltip, so only the white-noise box shows its text on hover.
    EXPECT_EQ(HintOf(f), "The delay for the front speakers");
    const std::vector<std::pair<Gtk::Label*, const char*>> labels = {
        {&f.Label4, "List of HRTF"},
        {&f.Label1, "Freq    front   side   back"},
        {&f.Label5, "List of Test Frequencies"},
        {&f.Label2, "TestFreq Width"},
        {&f.Label3, "Usage"}};
    for (const auto& [label, text] : labels)
        EXPECT_EQ(label->get_text(), text);

    // In the saved layout checked by SaveThenOpenRestoresEveryEditAndBothLists, nine lines
    // (header, name, two delays, beep length, rate, test length, filter length, row count) come
    // before the rows, so skipping nine starts at the first row; the memo also ends with two empty
    // lines.
    Lines memo1(DefaultHRTFImage().begin() + 9, DefaultHRTFImage().end());
    memo1.insert(memo1.end(), {"", ""});
    EXPECT_EQ(f.Memo1.Lines(), memo1);
    // Rows are a zero-padded five-digit frequency and two dampings with three decimals; row 13 is
    // the 24000 Hz end, so there are fourteen rows.
    EXPECT_EQ(f.Memo1.Lines().front(), "00000 0.850 0.700");
    EXPECT_EQ(f.Memo1.Lines()[13], "24000 0.200 0.050");
    EXPECT_EQ(HintOf(f.Memo1.View), "List of frequencies, damping front and damping back.");
    EXPECT_EQ(f.Memo2.Lines(), Lines{"01000 00001"});
    EXPECT_EQ(HintOf(f.Memo2.View), "List of testfrequencies and bandwidth of testfrequencies");

    // Each edit's label, widget name, default text and hint in one row; the last expectation also
    // requires FilterLength to be the only insensitive edit.
    struct TEdit
    {
        TLabeledEdit* Edit;
        const char* Label;
        const char* Text;
        const char* Hint;
    };
    for (const TEdit& e :
         std::vector<TEdit>{{&f.DelayFront, "DelayFront", "1.59e-4", ""},
                            {&f.DelayBack, "DelayBack", "6.0e-4", "The delay for the back speakers"},
                            {&f.BeepLength, "BeepLength", "16384", "Length of the Beep"},
                            {&f.SampleFreq, "SampleFreq", "44100", "Samplingfrequency of testsignal"},
                            {&f.TestLength, "TestLength", "5", "Length of total testsignal"},
                            {&f.NameOf, "NameOf", "Noname", "Choose name, probably name of person"},
                            {&f.FilterLength, "FilterLength", "512", ""}})
    {
        EXPECT_EQ(e.Edit->EditLabel.get_text(), e.Label);
        EXPECT_EQ(e.Edit->Edit.get_name(), e.Label);
        EXPECT_EQ(e.Edit->Edit.get_text(), e.Text);
        EXPECT_EQ(HintOf(e.Edit->Edit), e.Hint) << e.Label;
        EXPECT_EQ(e.Edit->Edit.get_sensitive(), std::string(e.Label) != "FilterLength");
    }

    struct TButton
    {
        Gtk::Button* Button;
        const char* Name;
        const char* Caption;
        const char* Hint;
    };
    for (const TButton& b : std::vector<TButton>{
             {&f.Button1, "Button1", "Test Front Audio",
              "Create Testsignal, result should be coming from 30 degrees back from you"},
             {&f.Button4, "Button4", "Test Side Audio",
              "Create Testsignal, sound should be coming from your side"},
             {&f.Button2, "Button2", "Save HRTF File",
              "Save HRTF file, if saved as \"default.hrtf\" in home directory it will be autoloading at "
              "start"},
             {&f.Button3, "Button3", "Open HRTF File", ""},
             {&f.Button5, "Button5", "Close and Load HRTF", "Close Window and load file in program"},
             {&f.Button6, "Button6", "Close and don't Load", ""},
             {&f.ShowCurves, "ShowCurves", "Show Curves", ""}})
    {
        EXPECT_EQ(b.Button->get_name(), b.Name);
        EXPECT_EQ(b.Button->get_label(), b.Caption);
        EXPECT_EQ(HintOf(*b.Button), b.Hint) << b.Name;
        // The hint is stored, but no button shows it as a tooltip.
        EXPECT_FALSE(b.Button->get_has_tooltip()) << b.Name;
    }
    EXPECT_EQ(f.HalfPulse.get_label(), "HalfPulse");
    EXPECT_FALSE(f.HalfPulse.get_active());
    EXPECT_EQ(HintOf(f.HalfPulse), "Last half of testsignal, fast attack");
    EXPECT_FALSE(f.HalfPulse.get_has_tooltip());
    EXPECT_EQ(f.whitenoise.get_label(), "White Noise");
    EXPECT_TRUE(f.whitenoise.get_active());
    // The only hint that is shown.
    EXPECT_EQ(f.whitenoise.get_tooltip_text(),
              "Use white noise as source for creating test sound, else a delta function is used.");

    // Eight lines, blank ones included, compared one by one so a changed line is reported by its
    // index.
    const Lines usage = f.Memo3.Lines();
    ASSERT_EQ(usage.size(), 8u);
    EXPECT_EQ(usage[0],
              "Listening with headphones has always the problem that sounds seams to come from behind , "
              "so when testing pretend  that you sit with your back to the soundsources. ");
    EXPECT_EQ(usage[1], "");
    EXPECT_EQ(usage[2],
              "\"Test Front Audio\" button. Generated sound should come from a point 30 degrees behind "
              "you (the position of the imaginary speaker), if not, adjust damping in HRTF list (second "
              "column).");
    EXPECT_EQ(usage[3], "\"Test Side Audio\" button. Generated sound should come from left and right, if it "
                        "seems to come from a point closer to centre get damping(last column) smaller.");
    EXPECT_EQ(usage[4], "");
    EXPECT_EQ(usage[5],
              "In the list of test frequencies you can adjust the test sound, the left number is the "
              "frequency, the second number is the bandwidth of the test sound.");
    EXPECT_EQ(usage[6], "");
    EXPECT_EQ(usage[7], "With the buttons \"Test Front Audio\" the testsound for the frontspeakers will be "
                        "generated, \"Test Side Audio\" generate the sound for the site speakers.");
    EXPECT_FALSE(test::SaveScreenshot(f, "hrtf_designer").empty());
    int width = 0;
    int height = 0;
    // Only lower bounds: the window must be at least 966 by 770 pixels, and any larger size
    // passes.
    f.get_size(width, height);
    EXPECT_GE(width, 966);
    EXPECT_GE(height, 770);
}

// ---- temporary files -----------------------------------------------------------------------------

TEST_F(Designer, MakesTwoPrivateTemporaryFilesAndRemovesThemAtTheEnd)
{
    // ExtractFilePath keeps the trailing slash, hence the appended "/"; the WAV has the raw file's
    // name with the .wav extension.
    EXPECT_EQ(ExtractFilePath(Form->RawFile), Dir.File("tmp") + "/");
    EXPECT_EQ(Form->WavFile, ChangeFileExt(Form->RawFile, ".wav"));
    // Both files exist from construction, before any test sound, and only their owner may read or
    // write them.
    for (const std::string& name : {Form->RawFile, Form->WavFile})
    {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(name.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    // The delta source and a short test keep both clicks quick; each click rewrites the same two
    // files.
    Form->whitenoise.set_active(false);
    Form->TestLength.Edit.set_text("3"); // one beep of the default length and its gaps: 2.04 s
    Form->Button1.clicked();
    Form->Button4.clicked();
    // Reused for every test: still the same two files, nothing else.
    EXPECT_EQ(TempFiles().size(), 2u);
    // Destroying the window deletes both files, which leaves the folder empty.
    Form.reset();
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Designer, EveryShowingClearsTheSaveName)
{
    // A leftover save name and a typed name before showing; only the save name is reset by
    // ShowModal.
    Form->SaveDialog1.FileName = "/somewhere/old.hrtf";
    Form->NameOf.Edit.set_text("Kept");
    // The action runs while ShowModal is blocking; Button6, "Close and don't Load", ends the
    // showing with result 1.
    WhenThen([this] { return Form->IsModalShowing(); }, [this] { Form->Button6.clicked(); });
    EXPECT_EQ(Form->ShowModal(), 1);
    EXPECT_EQ(Form->SaveDialog1.FileName, "");
    EXPECT_EQ(Form->NameOf.Edit.get_text(), "Kept");
}

TEST(DesignerWithoutTemporaryDirectory, StartsAndReportsTheErrorAtATest)
{
    // No fixture: the window is built with TEMP naming a directory that does not exist.
    test::ResetScripted();
    const TEnvGuard temp("TEMP", "/nonexistent/sonvexa-temp");
    TDesignerWindow form;
    // The temporary files could not be made, yet the window is still built, with an empty RawFile.
    EXPECT_EQ(form.RawFile, "");
    // The failure shows only when a test sound is asked for: one box titled "Error" whose text
    // names the missing folder.
    form.Button1.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].second, "Error");
    EXPECT_NE(Scripted().Messages[0].first.find("/nonexistent/sonvexa-temp"), std::string::npos);
}

// ---- tests of the sound --------------------------------------------------------------------------

struct TSoundCase
{
    // The suffix of each instance's test name.
    const char* Name;
    // true clicks Button4, the side test; false clicks Button1, the front test.
    bool Side;
    // Expected size of the WAV in bytes; Front works out to 44 + 8 × 90400 = 723244, the size
    // ANewTestLeavesThePreviousWavIntactForAPlayerStillReadingIt also expects.
    std::uintmax_t WavBytes; // 44 + 4 * R * 2 (len + 12288)
};

// Runs the sound test once for each TSoundCase, on the Designer fixture.
class DesignerSound : public Designer, public ::testing::WithParamInterface<TSoundCase>
{
};

TEST_P(DesignerSound, WritesTheExpectedWavAndStartsThePlayer)
{
    // The delta source, an empty Memo2 and a DelayBack in short form, so the checks below see the
    // texts as the click wrote them back.
    Form->whitenoise.set_active(false);
    SetMemo(Form->Memo2, {});
    Form->DelayBack.Edit.set_text("6.0e-4");
    (GetParam().Side ? Form->Button4 : Form->Button1).clicked();
    EXPECT_TRUE(Scripted().Messages.empty());
    // The raw file holds twice the WAV's data bytes; for Front that is (723244 - 44) × 2 =
    // 1446400.
    EXPECT_EQ(SizeOf(Form->WavFile), GetParam().WavBytes);
    EXPECT_EQ(SizeOf(Form->RawFile), (GetParam().WavBytes - 44) * 2);
    // The player was started with exactly one argument, the WAV's path.
    EXPECT_EQ(PlayerArguments(ArgsFile()), Lines{Form->WavFile});
    // The lists and edits as the test rewrote them.
    EXPECT_EQ(Form->Memo2.Lines(), Lines{"01000 00001"});
    EXPECT_EQ(Form->Memo1.Lines(), Lines(DefaultHRTFImage().begin() + 9, DefaultHRTFImage().end()));
    // The delay comes back with two decimals in the mantissa.
    EXPECT_EQ(Form->DelayBack.Edit.get_text(), "6.00e-4");
    // 16385 band gains with the default BeepLength of 16384, and 65 values in the front or side
    // table, whichever test ran.
    EXPECT_EQ(Form->BandGains.size(), 16385u);
    EXPECT_EQ((GetParam().Side ? Form->SideValues : Form->FrontValues).size(), 65u);
    // The temporary files were written without any retry.
    EXPECT_EQ(Pauses, 0);
}

// The last argument names each instance after TSoundCase::Name, so the two runs end in /Front and
// /Side.
INSTANTIATE_TEST_SUITE_P(Designer, DesignerSound,
                         ::testing::Values(TSoundCase{"Front", false, 44 + 4 * 2 * 90400},
                                           TSoundCase{"Side", true, 44 + 4 * 2 * 90476}),
                         [](const ::testing::TestParamInfo<TSoundCase>& p)
                         { return std::string(p.param.Name); });

// The near ear's amplitude of `freq` over the first placement of the raw test sound (near ear on
// the left), as a fraction of nothing in particular: only ratios are compared.
double NearEarTone(const std::string& rawFile, int freq, int rate)
{
    std::ifstream in(rawFile, std::ios::binary);
    // 40000 stereo frames; the vector starts zeroed, so a shorter file leaves the rest of it at
    // zero.
    std::vector<float> frames(2 * 40000);
    in.read(reinterpret_cast<char*>(frames.data()),
            static_cast<std::streamsize>(frames.size() * sizeof(float)));
    double re = 0.0, im = 0.0;
    // A one-frequency Fourier sum over the left samples at even indices; the magnitude of (re, im)
    // grows with the amplitude of freq there, e.g. at 44100 Hz a 500 Hz tone turns the phase once
    // every 88.2 samples.
    for (std::size_t i = 0; i < frames.size() / 2; ++i)
    {
        const double phase = 2.0 * 3.14159265358979 * freq * static_cast<double>(i) / rate;
        re += frames[2 * i] * std::cos(phase);
        im -= frames[2 * i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// "Test Back Audio": a virtual speaker behind the listener, with the back delay and the pinna's
// shading at the near ear, so a 9 kHz band is heard some 6 dB darker against a 500 Hz band than in
// the front test.
TEST_F(Designer, TestBackAudioSoundsFromBehind)
{
    // The delta source with two narrow bands, 500 Hz and 9 kHz, so the ratio of their levels shows
    // the shading.
    Form->whitenoise.set_active(false);
    SetMemo(Form->Memo2, {"00500 00001", "09000 00001"});
    Form->Button1.clicked();
    // The front test's 9 kHz to 500 Hz ratio, taken before the back test overwrites the raw file.
    const double front = NearEarTone(Form->RawFile, 9000, 44100) / NearEarTone(Form->RawFile, 500, 44100);
    Form->DelayRear.Edit.set_text("3e-4");
    // Button7 is the back test; it reads DelayRear and writes it back as "3.00e-4".
    Form->Button7.clicked();
    EXPECT_TRUE(Scripted().Messages.empty());
    EXPECT_EQ(Form->DelayRear.Edit.get_text(), "3.00e-4");
    EXPECT_FLOAT_EQ(Form->RearDelay, 3.0e-4f);
    EXPECT_EQ(Form->RearValues.size(), 65u);
    // One placement is 2 (D + 65) + 32768 frames; D = round(44100 * 3e-4) = 13; two of them per repeat.
    EXPECT_EQ(SizeOf(Form->WavFile), 44u + 4u * 2u * (2u * (2u * (13u + 65u) + 32768u + 12288u)));
    const double back = NearEarTone(Form->RawFile, 9000, 44100) / NearEarTone(Form->RawFile, 500, 44100);
    // 20·log10(0.47) is about -6.6 dB; the back ratio must lie that far below the front one,
    // within 1 dB either way.
    EXPECT_NEAR(20 * std::log10(back / front), 20 * std::log10(0.47), 1.0);
    EXPECT_EQ(PlayerArguments(ArgsFile()).size(), 1u);

    // A back delay no head has is refused before anything is played.
    Form->DelayRear.Edit.set_text("2");
    // 2 s lies outside 0 to 1 s, so exactly one message and no new sound.
    Form->Button7.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first, "DelayRear must be between 0 and 1 second.");
}

TEST_F(Designer, ANewTestLeavesThePreviousWavIntactForAPlayerStillReadingIt)
{
    // The delta source with the default test length gives the 723244-byte WAV of the Front sound
    // case.
    Form->whitenoise.set_active(false);
    Form->Button1.clicked();
    ASSERT_EQ(SizeOf(Form->WavFile), 723244u);
    // A player still has the first WAV open.
    const int playing = ::open(Form->WavFile.c_str(), O_RDONLY);
    ASSERT_GE(playing, 0);
    struct stat before
    {
    };
    ::fstat(playing, &before);
    Form->TestLength.Edit.set_text("10");
    // A longer test, so the new WAV is larger than the held one.
    Form->Button4.clicked();
    struct stat held
    {
    };
    struct stat now
    {
    };
    ::fstat(playing, &held);
    ::stat(Form->WavFile.c_str(), &now);
    ::close(playing);
    // held is read through the descriptor, now through the name: the descriptor still sees 723244
    // bytes while the name has a new inode, so the new WAV went into a separate file that took the
    // name.
    EXPECT_EQ(held.st_size, 723244);      // what the player reads is unchanged
    EXPECT_NE(now.st_ino, before.st_ino); // the name holds the new WAV
    // The file that took the name is private too, and no third file is left in tmp.
    EXPECT_EQ(now.st_mode & 0777, 0600u);
    EXPECT_GT(now.st_size, 723244);
    EXPECT_EQ(TempFiles().size(), 2u);
}

TEST_F(Designer, WithoutAPlayerOnThePathSaysWhichPackageToInstall)
{
    std::filesystem::remove(Dir.File("bin/paplay"));
    Form->TestLength.Edit.set_text("3");
    Form->Button1.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_NE(Scripted().Messages[0].first.find("pulseaudio-utils"), std::string::npos);
    // The WAV is made all the same (one beep with its gaps), and the designer stays usable.
    EXPECT_GT(SizeOf(Form->WavFile), 44u);
    // The second test click also ends in a message about the player, one more in the list.
    Form->Button4.clicked();
    EXPECT_EQ(Scripted().Messages.size(), 2u);
}

struct TRefusedCase
{
    const char* Name;
    const char* Edit; // which edit gets Text
    const char* Text;
    Lines Memo1;         // empty: unchanged
    const char* Message; // start of the message box text
    const char* Title;   // "Error" for the program's error box
};

class RefusedTest : public Designer, public ::testing::WithParamInterface<TRefusedCase>
{
};

TEST_P(RefusedTest, ShowsAMessageAndNeitherPlaysNorWrites)
{
    const TRefusedCase& c = GetParam();
    // Maps a case's edit name to its field; at() throws for a name not listed, which fails the
    // test.
    const std::map<std::string, TLabeledEdit*> edits = {{"DelayFront", &Form->DelayFront},
                                                        {"DelayBack", &Form->DelayBack},
                                                        {"BeepLength", &Form->BeepLength},
                                                        {"SampleFreq", &Form->SampleFreq},
                                                        {"TestLength", &Form->TestLength}};
    // The case with no edit name changes no edit, only Memo1.
    if (*c.Edit)
        edits.at(c.Edit)->Edit.set_text(c.Text);
    if (!c.Memo1.empty())
        SetMemo(Form->Memo1, c.Memo1);
    const Lines memo1Before = Form->Memo1.Lines();
    // One valid row and a junk line; what is left of them afterwards shows whether the lists were
    // rewritten before the refusal.
    SetMemo(Form->Memo2, {"1000 100", "junk"});
    // Front and side tests must each refuse with exactly one message, counted apart after clearing
    // the list.
    for (Gtk::Button* button : {&Form->Button1, &Form->Button4})
    {
        Scripted().Messages.clear();
        button->clicked();
        ASSERT_EQ(Scripted().Messages.size(), 1u) << button->get_label();
        // rfind from position 0 tests that the text starts with c.Message, so "BeepLength must not
        // be above" matches whatever limit follows.
        EXPECT_EQ(Scripted().Messages[0].first.rfind(c.Message, 0), 0u) << Scripted().Messages[0].first;
        // Bad number text gets the program's "Error" box; range and list checks use a box with
        // another title.
        EXPECT_EQ(Scripted().Messages[0].second == "Error", std::string(c.Title) == "Error");
    }
    // Neither temporary file gained a byte, and the player never ran, since no args file appeared.
    EXPECT_EQ(SizeOf(Form->RawFile), 0u);
    EXPECT_EQ(SizeOf(Form->WavFile), 0u);
    EXPECT_FALSE(FileExists(ArgsFile()));
    EXPECT_EQ(TempFiles().size(), 2u);
    // A list with no valid row is left as typed; in the other cases Memo2 shows "1000 100" padded
    // to "01000 00100" and the junk line dropped.
    if (!c.Memo1.empty())
        EXPECT_EQ(Form->Memo1.Lines(), memo1Before); // the user's text is kept
    else
        EXPECT_EQ(Form->Memo2.Lines(), Lines{"01000 00100"}); // rewritten before the edits were read
    // Saving is refused the same way: no dialog, no file.
    Scripted().Saves.push_back(SaveAs(Dir.File("home/refused.hrtf")));
    // A save answer is queued, yet no file appears, since the same checks refuse before the
    // dialog.
    Form->Button2.clicked();
    EXPECT_FALSE(FileExists(Dir.File("home/refused.hrtf")));
}

INSTANTIATE_TEST_SUITE_P(
    Designer, RefusedTest,
    ::testing::Values(
        TRefusedCase{
            "DelayNotANumber", "DelayFront", "abc", {}, "DelayFront: \"abc\" is an invalid float", "Error"},
        TRefusedCase{
            "CommaDecimal", "TestLength", "2,5", {}, "TestLength: \"2,5\" is an invalid float", "Error"},
        TRefusedCase{"RateNotAnInteger",
                     "SampleFreq",
                     "44.1k",
                     {},
                     "SampleFreq: \"44.1k\" is an invalid integer",
                     "Error"},
        TRefusedCase{"BeepAbove2To30", "BeepLength", "1073741825", {}, "BeepLength must not be above", ""},
        TRefusedCase{"NoValidRow", "", "", {"no rows", "1 2"}, "The List of HRTF holds no valid line", ""}),
    [](const ::testing::TestParamInfo<TRefusedCase>& p) { return std::string(p.param.Name); });

struct TRangeCase
{
    const char* Name;
    const char* Edit;
    const char* Text;
    const char* Message;
};

class RangeTest : public Designer, public ::testing::WithParamInterface<TRangeCase>
{
};

TEST_P(RangeTest, OutOfRangeValuesAreRefusedBeforeAnySound)
{
    const TRangeCase& c = GetParam();
    // Any name other than SampleFreq or TestLength selects BeepLength.
    const std::string edit = c.Edit;
    (edit == "SampleFreq"   ? Form->SampleFreq
     : edit == "TestLength" ? Form->TestLength
                            : Form->BeepLength)
        .Edit.set_text(c.Text);
    // Only the front test is clicked; it must refuse with one message before the raw file is
    // written or the player runs.
    Form->Button1.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].first.rfind(c.Message, 0), 0u) << Scripted().Messages[0].first;
    EXPECT_EQ(SizeOf(Form->RawFile), 0u);
    EXPECT_FALSE(FileExists(ArgsFile()));
}

// Rates 0 and 96000 are refused; a TestLength of 2 is shorter than one beep with its gaps, about
// 2.04 s at the defaults, while 3 is enough.
INSTANTIATE_TEST_SUITE_P(
    Designer, RangeTest,
    ::testing::Values(TRangeCase{"RateZero", "SampleFreq", "0", "SampleFreq must be between"},
                      TRangeCase{"Rate96000", "SampleFreq", "96000", "SampleFreq must be"},
                      TRangeCase{"BeepTooLong", "BeepLength", "2000000", "BeepLength must"},
                      TRangeCase{"SilentTest", "TestLength", "2", "TestLength is shorter than one beep"}),
    [](const ::testing::TestParamInfo<TRangeCase>& p) { return std::string(p.param.Name); });

// ---- save and open -------------------------------------------------------------------------------

TEST_F(Designer, SaveThenOpenRestoresEveryEditAndBothLists)
{
    Form->NameOf.Edit.set_text("Jan");
    Form->DelayFront.Edit.set_text("0.00017");
    Form->DelayBack.Edit.set_text("5.5e-4");
    Form->BeepLength.Edit.set_text("5000");
    Form->SampleFreq.Edit.set_text("48000");
    Form->TestLength.Edit.set_text("7.50");
    // The middle line has only two fields and is dropped by the save.
    SetMemo(Form->Memo1, {"345 0.45 0.28", "2 fields", "13000 0.25 0.06"});
    SetMemo(Form->Memo2, {"2000 100", "01000 00001", "22000 5"});
    // "jan" has no extension; the dialog's default extension makes it jan.hrtf.
    Scripted().Saves.push_back(SaveAs(Dir.File("home/jan")));
    Form->Button2.clicked();
    // The dialog was shown once, with the HRTF filter, the first filter chosen and the home folder
    // as start.
    ASSERT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(Scripted().SeenSaves[0].Filter, "HRTF|*.hrtf");
    EXPECT_EQ(Scripted().SeenSaves[0].DefaultExt, "hrtf");
    EXPECT_EQ(Scripted().SeenSaves[0].FilterIndex, 0);
    EXPECT_EQ(Scripted().SeenSaves[0].InitialDir, Dir.File("home") + "/");
    const std::string saved = Dir.File("home/jan.hrtf");
    EXPECT_EQ(Form->SaveDialog1.FileName, saved);
    // Header, name, the delays with two decimals in the mantissa, BeepLength 5000 raised to 8192,
    // the rate, TestLength without its trailing zero, FilterLength 512, then the row count and
    // rows: a 00000 row with both dampings 1.000 added in front, the two-field line gone, the last
    // row copied to 24000; then the band count and bands, without the 22000 row.
    const Lines expected = {"Sonvexa HRTF file versie 2",
                            "Jan",
                            "1.70e-4",
                            "5.50e-4",
                            "8192",
                            "48000",
                            "7.5",
                            "512",
                            "4",
                            "00000 1.000 1.000",
                            "00345 0.450 0.280",
                            "13000 0.250 0.060",
                            "24000 0.250 0.060",
                            "2",
                            "02000 00100",
                            "01000 00001"};
    EXPECT_EQ(ReadLines(saved), expected);
    // Every edit and both lists as read back from the window, to compare after reopening.
    const TDesignerTexts before = Form->Texts();

    // Everything changed, then the file opened again.
    Form->NameOf.Edit.set_text("Other");
    // An unparsable delay, another rate and other lists, all of which the open must overwrite.
    Form->DelayFront.Edit.set_text("x");
    Form->SampleFreq.Edit.set_text("8000");
    SetMemo(Form->Memo1, {"0 1 1"});
    SetMemo(Form->Memo2, {});
    // Queues the answer the open dialog gives.
    Scripted().Opens.push_back(test::Pick({saved}));
    Form->Button3.clicked();
    EXPECT_EQ(Scripted().SeenOpens.back().Filter, "HRTF|*.hrtf");
    EXPECT_EQ(Scripted().SeenOpens.back().InitialDir, Dir.File("home") + "/");
    // Reopening restores all seven edits and both lists exactly as saved.
    const TDesignerTexts after = Form->Texts();
    EXPECT_EQ(after.Edits.NameOf, before.Edits.NameOf);
    EXPECT_EQ(after.Edits.DelayFront, before.Edits.DelayFront);
    EXPECT_EQ(after.Edits.DelayBack, before.Edits.DelayBack);
    EXPECT_EQ(after.Edits.BeepLength, before.Edits.BeepLength);
    EXPECT_EQ(after.Edits.SampleFreq, before.Edits.SampleFreq);
    EXPECT_EQ(after.Edits.TestLength, before.Edits.TestLength);
    EXPECT_EQ(after.Edits.FilterLength, before.Edits.FilterLength);
    EXPECT_EQ(after.Memo1, before.Memo1);
    EXPECT_EQ(after.Memo2, before.Memo2);
    EXPECT_TRUE(Scripted().Messages.empty());
}

TEST_F(Designer, OpenChangesNothingForAForeignOrShortFile)
{
    // A first line other than the header, and a header whose row count of 5 is followed by one
    // row.
    test::WriteLines(Dir.File("home/foreign.hrtf"), {"Some other file", "Name", "1", "2"});
    test::WriteLines(Dir.File("home/short.hrtf"), {"Sonvexa HRTF file versie 2", "Short", "1e-4", "2e-4",
                                                   "16", "44100", "5", "512", "5", "0 1 1"});
    Form->NameOf.Edit.set_text("Mine");
    const TDesignerTexts before = Form->Texts();
    Scripted().Opens.push_back(test::Pick({Dir.File("home/foreign.hrtf")}));
    // A foreign file is ignored silently: no message and nothing changed.
    Form->Button3.clicked();
    EXPECT_TRUE(Scripted().Messages.empty());
    EXPECT_EQ(Form->Texts().Memo1, before.Memo1);
    EXPECT_EQ(Form->NameOf.Edit.get_text(), "Mine");

    Scripted().Opens.push_back(test::Pick({Dir.File("home/short.hrtf")}));
    // The short file gives an error box mentioning "out of bounds", while the name and list stay
    // as they were, though the name comes before the rows in the file.
    Form->Button3.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].second, "Error");
    EXPECT_NE(Scripted().Messages[0].first.find("out of bounds"), std::string::npos);
    EXPECT_EQ(Form->Texts().Memo1, before.Memo1);
    EXPECT_EQ(Form->NameOf.Edit.get_text(), "Mine");

    // Cancelled: nothing at all.
    Form->Button3.clicked();
    EXPECT_EQ(Scripted().Messages.size(), 1u);
}

TEST_F(Designer, SavingToAnUnwritablePlaceShowsTheErrorAndLeavesNothing)
{
    // A path whose folders do not exist; the save must fail with an error box and must not create
    // them.
    Scripted().Saves.push_back(SaveAs(Dir.File("home/missing/dir/x.hrtf")));
    Form->Button2.clicked();
    ASSERT_EQ(Scripted().Messages.size(), 1u);
    EXPECT_EQ(Scripted().Messages[0].second, "Error");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("home/missing")));
}

// ---- closing -------------------------------------------------------------------------------------

TEST_F(Designer, CloseAndLoadAfterOpeningAsksForASaveNameAndCancelClosesWithoutLoading)
{
    // A valid file made from the window's own texts, so the open succeeds.
    test::WriteLines(Dir.File("home/a.hrtf"), HRTFSaveLines(Form->Texts()));
    int result = -1;
    WhenThen([this] { return Form->IsModalShowing(); },
             [this]
             {
                 Scripted().Opens.push_back(test::Pick({Dir.File("home/a.hrtf")}));
                 Form->Button3.clicked();
                 Form->Button5.clicked(); // no save answer queued: the save dialog is cancelled
             });
    result = Form->ShowModal();
    // Without a save the click cannot load, so ShowModal returns 1, as for "Close and don't Load",
    // after the save dialog was asked for once.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Scripted().SeenSaves.size(), 1u);
}

class MainWindowAndDesigner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::ResetScripted();
        // Reset before any job starts, since TearDown and Convert wait for it to return to zero.
        RunningJobs = 0;
        std::filesystem::create_directories(Dir.File("home"));
        std::filesystem::create_directories(Dir.File("bin"));
        WriteStandInPlayer(Dir.File("bin/paplay"));
        Home = std::make_unique<test::THomeDir>(Dir.File("home"));
        App = CreateApplication({});
        // The main window must not have closed during start-up.
        ASSERT_FALSE(App->Form1->ClosedAtStart);
        test::UseShortJobPauses(*App->Host, 10);
        App->Form1->show();
    }
    void TearDown() override
    {
        // Waits up to 120 s for conversions still running before the application is destroyed.
        PumpUntil([] { return RunningJobs == 0; }, 120000);
        App.reset();
        Home.reset();
    }

    // Converts `source` for headphones with `set` into `output` (a WAV) on the real engine.
    bool Convert(const THrtfSet& set, const std::string& source, const std::string& output)
    {
        Mp3TagRecord tags;
        StartConversionJob(*App->Host, EConvertMode::Headphone, source, output, TJobSettings(set));
        // true only when every job finished within 120 s and the output file exists.
        return PumpUntil([] { return RunningJobs == 0; }, 120000) && FileExists(output);
    }

    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
};

TEST_F(MainWindowAndDesigner, CloseAndLoadAfterSavingMakesTheMainWindowUseTheNewSet)
{
    TMainWindow& main = *App->Form1;
    TDesignerWindow& designer = *App->HRTFForm;
    const std::string saved = Dir.File("home/tester.hrtf");
    bool shown = false;
    // main.Button6 below opens the designer modally; this action runs during that showing.
    WhenThen([&] { return designer.IsModalShowing(); },
             [&]
             {
                 // Both windows must be visible at once while the designer is modal.
                 shown = designer.get_visible() && main.get_visible();
                 designer.NameOf.Edit.set_text("Tester");
                 designer.DelayFront.Edit.set_text("3e-4");
                 // Three rows replace the table, so the loaded set's Table has three entries.
                 designer.Memo1.View.get_buffer()->set_text("0 0.02 0.02\n2000 0.03 0.03\n24000 0.03 0.03");
                 Scripted().Saves.push_back(SaveAs(saved));
                 designer.Button2.clicked();
                 designer.Button5.clicked(); // saved during this showing: closes at once with 99
             });
    // Returns once the designer closes; the main window then holds the saved set's name and
    // values.
    main.Button6.clicked();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(designer.get_visible());
    EXPECT_EQ(Scripted().SeenSaves.size(), 1u);
    EXPECT_EQ(main.HRTFName.Edit.get_text(), "Tester");
    EXPECT_EQ(main.HRTF.Name, "Tester");
    EXPECT_FLOAT_EQ(main.HRTF.DelayFront, 3e-4f);
    ASSERT_EQ(main.HRTF.Table.size(), 3u);

    // A conversion with the new set differs from one with the built-in set.
    const std::string source = Dir.File("tone.wav");
    ASSERT_TRUE(test::MakeTone(source, 2, 44100, 1.0, "Tone"));
    // The same tone converted twice, once with each set; both WAVs must be the same size for a
    // sample-by-sample comparison.
    ASSERT_TRUE(Convert(THrtfSet::CreateFromFile(""), source, Dir.File("default_HP.wav")));
    ASSERT_TRUE(Convert(main.HRTF, source, Dir.File("tester_HP.wav")));
    std::ifstream a(Dir.File("default_HP.wav"), std::ios::binary);
    std::ifstream b(Dir.File("tester_HP.wav"), std::ios::binary);
    const std::string first((std::istreambuf_iterator<char>(a)), {});
    const std::string second((std::istreambuf_iterator<char>(b)), {});
    ASSERT_GT(first.size(), 44u);
    ASSERT_EQ(first.size(), second.size());
    // Both are dithered, so they differ by a step or two anyway; a different set differs by far more.
    int largest = 0;
    // Starts after the 44-byte header and steps one sample at a time; at + 1 < size keeps the
    // second byte inside the data.
    for (std::size_t at = 44; at + 1 < first.size(); at += 2)
    {
        // A little-endian signed 16-bit sample: bytes 0x34 then 0x12 give 0x1234 = 4660, and 0xFF
        // 0xFF gives -1.
        const auto sample = [](const std::string& data, std::size_t i)
        {
            return static_cast<int>(static_cast<std::int16_t>(
                static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8)));
        };
        largest = std::max(largest, std::abs(sample(first, at) - sample(second, at)));
    }
    // More than 500 in 16-bit units, far above the one- or two-step difference dithering alone
    // leaves.
    EXPECT_GT(largest, 500);

    // The next showing starts without a save name: "Close and don't Load" changes nothing.
    WhenThen([&] { return designer.IsModalShowing(); },
             [&]
             {
                 // The save name from the first showing was cleared.
                 EXPECT_EQ(designer.SaveDialog1.FileName, "");
                 designer.NameOf.Edit.set_text("Not loaded");
                 designer.Button6.clicked();
             });
    main.Button6.clicked();
    // The name typed this time was not loaded; the main window keeps "Tester".
    EXPECT_EQ(main.HRTFName.Edit.get_text(), "Tester");
}

// ---- curves --------------------------------------------------------------------------------------

TEST_F(Designer, CurveWindowFollowsTheListsAndKeepsTheLastGoodPicture)
{
    Form->show();
    // Makes the curve window, held by the designer, and shows it with a picture drawn from the
    // current edits and lists.
    Form->ShowCurves.clicked();
    ASSERT_TRUE(Form->CurveForm);
    TCurveWindow& curves = *Form->CurveForm;
    EXPECT_TRUE(curves.get_visible());
    EXPECT_EQ(curves.get_title(), "HRTF Curves");
    ASSERT_TRUE(curves.Picture().has_value());
    // The front curve starts at the first row's front damping, 0.85 for the 00000 row.
    EXPECT_FLOAT_EQ(curves.Picture()->FrontCurve[0], 0.85f);
    // At 44100 Hz, DelayFront 1.59e-4 s is 7.01 samples and DelayBack 6.0e-4 s is 26.46, giving 7
    // and 26.
    EXPECT_EQ(curves.Picture()->FrontDelaySamples, 7);
    EXPECT_EQ(curves.Picture()->SideDelaySamples, 26);
    // The picture follows a change of the list without any button, here to two bands.
    SetMemo(Form->Memo2, {"1000 200", "5000 1000"});
    EXPECT_EQ(curves.Picture()->Bands.size(), 2u);
    EXPECT_FALSE(test::SaveScreenshot(curves, "hrtf_curves").empty());
    // A PNG of the picture at 900 by 600 beside the window screenshot; more than 1000 bytes is
    // taken as a real drawing.
    const std::string png = std::string(SONVEXA_SCREENSHOT_DIR) + "/hrtf_curves_drawn.png";
    std::filesystem::create_directories(SONVEXA_SCREENSHOT_DIR);
    EXPECT_TRUE(WriteCurvesPng(png, *curves.Picture(), 900, 600));
    EXPECT_GT(SizeOf(png), 1000u);

    // Edits change the picture as they are typed.
    Form->SampleFreq.Edit.set_text("48000");
    // The typed rate reaches the picture at once; index 64, the last of 65 points, now shows 0.2,
    // the front damping of the 24000 row.
    EXPECT_EQ(curves.Picture()->SampleRate, 48000);
    EXPECT_FLOAT_EQ(curves.Picture()->FrontCurve[64], 0.2f);
    // Text that does not parse: the last picture stays and the status line says so.
    Form->DelayBack.Edit.set_text("6.0e-");
    // "6.0e-" is not a number: the status says so, and the picture keeps the 48000 of the last
    // good text.
    EXPECT_NE(curves.StatusText().find("Cannot use"), std::string::npos);
    EXPECT_EQ(curves.Picture()->SampleRate, 48000);
    Form->DelayBack.Edit.set_text("6.0e-4");
    EXPECT_EQ(curves.StatusText().find("Cannot use"), std::string::npos);
    // Two rows with the same dampings make flat curves, so any index reads 0.5 front and 0.25
    // side.
    SetMemo(Form->Memo1, {"0 0.5 0.25", "24000 0.5 0.25"});
    EXPECT_FLOAT_EQ(curves.Picture()->FrontCurve[10], 0.5f);
    EXPECT_FLOAT_EQ(curves.Picture()->SideCurve[10], 0.25f);
    // Nothing was rewritten or played by drawing.
    EXPECT_EQ(Form->DelayBack.Edit.get_text(), "6.0e-4");
    EXPECT_FALSE(FileExists(ArgsFile()));
    // It closes with the designer.
    Form->hide();
    EXPECT_FALSE(curves.get_visible());
}

// The modal designer holds the input; the curve window must still close every way a user closes
// a window, open clear of the designer's edits, lists and buttons, and leave the designer usable.
TEST_F(Designer, CurveWindowClosesAtAnyTimeAndOpensBesideTheFields)
{
    // One entry for each way a user closes a window, each tried on a new opening of the curve
    // window.
    struct TWay
    {
        const char* Name;
        std::function<void(TCurveWindow&)> Close;
    };
    const std::vector<TWay> ways = {
        {"Escape", [](TCurveWindow& c) { test::SendKey(c, GDK_Escape); }},
        {"the title-bar button", [](TCurveWindow& c) { test::SendDelete(c); }},
        {"its Close button", [](TCurveWindow& c) { test::SendClick(c.Close); }},
    };
    // Results are gathered during the modal showing and checked only once ShowModal has returned.
    std::vector<std::string> stayedOpen;
    std::vector<std::string> covered;
    bool shown = false;
    bool onScreen = false;
    WhenThen([this] { return Form->IsModalShowing(); },
             [&]
             {
                 for (const TWay& way : ways)
                 {
                     test::SendClick(Form->ShowCurves);
                     TCurveWindow* curves = Form->CurveForm.get();
                     // Waits up to 5 s for the window to be mapped before measuring it.
                     shown = curves && PumpUntil([curves] { return curves->get_mapped(); }, 5000);
                     if (!shown)
                         return;
                     test::PumpFor(50);
                     Gdk::Rectangle frame;
                     // The frame extents include the window's decorations, so the window is
                     // measured as it appears on screen.
                     curves->get_window()->get_frame_extents(frame);
                     const Glib::RefPtr<Gdk::Screen> screen = curves->get_screen();
                     // true when the frame fits inside the screen on all four sides.
                     onScreen = frame.get_x() >= 0 && frame.get_y() >= 0 &&
                                frame.get_x() + frame.get_width() <= screen->get_width() &&
                                frame.get_y() + frame.get_height() <= screen->get_height();
                     const std::pair<const char*, Gtk::Widget*> fields[] = {
                         {"DelayFront", &Form->DelayFront},
                         {"DelayBack", &Form->DelayBack},
                         {"BeepLength", &Form->BeepLength},
                         {"SampleFreq", &Form->SampleFreq},
                         {"TestLength", &Form->TestLength},
                         {"NameOf", &Form->NameOf},
                         {"FilterLength", &Form->FilterLength},
                         {"Memo1", &Form->Memo1},
                         {"Memo2", &Form->Memo2},
                         {"Button1", &Form->Button1},
                         {"Button4", &Form->Button4},
                         {"Button7", &Form->Button7},
                         {"DelayRear", &Form->DelayRear},
                         {"Button2", &Form->Button2},
                         {"Button3", &Form->Button3},
                         {"Button5", &Form->Button5},
                         {"Button6", &Form->Button6},
                         {"ShowCurves", &Form->ShowCurves},
                         {"HalfPulse", &Form->HalfPulse},
                         {"whitenoise", &Form->whitenoise}};
                     for (const auto& [name, field] : fields)
                     {
                         int left = 0, top = 0, width = 0, height = 0;
                         // Two rectangles overlap when each starts before the other ends on both
                         // axes; the strict < means a field that only touches the frame's edge is
                         // not counted.
                         if (test::ScreenRectOf(*field, left, top, width, height) &&
                             left < frame.get_x() + frame.get_width() && frame.get_x() < left + width &&
                             top < frame.get_y() + frame.get_height() && frame.get_y() < top + height)
                             covered.push_back(std::string(way.Name) + ": " + name);
                     }
                     // Only the first way saves a screenshot: one picture of the curve window
                     // beside the designer.
                     if (std::string(way.Name) == "Escape")
                         test::SaveScreenshot(*curves, "hrtf_curves_beside_designer");
                     way.Close(*curves);
                     test::PumpFor(50);
                     // A window still visible 50 ms after the close is recorded under that way's
                     // name.
                     if (curves->get_visible())
                         stayedOpen.push_back(way.Name);
                 }
                 // The designer still takes the user's clicks: "Close and don't Load".
                 test::SendClick(Form->Button6);
             });
    // Returns once the action's Button6 click ends the showing; the result must be mrOk.
    const int result = Form->ShowModal();
    ASSERT_TRUE(shown);
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(onScreen);
    std::string open, over;
    // Each name in brackets, so a failure lists every way and field, e.g. " [Escape]" or "
    // [Escape: Memo1]".
    for (const std::string& name : stayedOpen)
        open += " [" + name + "]";
    for (const std::string& name : covered)
        over += " [" + name + "]";
    EXPECT_TRUE(stayedOpen.empty()) << "not closed by" << open;
    EXPECT_TRUE(covered.empty()) << "covers" << over;
}

} // namespace
} // namespace sonvexa
