// The HRTF designer window: the user edits the damping table and the delays, listens to test
// sounds from a virtual front, side or back speaker, sees the curves, saves and opens .hrtf files and
// closes the window handing the saved file to the main window (modal result 99) or not (1).
// Created once at start-up, shown modally by the main window; contents persist. GUI thread only.
#pragma once

#include "gui/Controls_gtk.h"
#include "gui/Dialogs.h"
#include "hrtfdesigner/DesignerRules.h"
#include "hrtfdesigner/TestWavWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

class TCurveWindow;

// Modal result of "Close and Load HRTF": the main window loads SaveDialog1's file.
constexpr int mrLoadHRTF = 99;

class TDesignerWindow : public TForm
{
public:
    // Builds the window and runs FormCreate (which makes the two temporary files; throws EFileError
    // when it cannot).
    TDesignerWindow();
    // Removes the two temporary files.
    ~TDesignerWindow() override;

    void FormCreate();
    void FormShow();
    void Button1Click(); // Test Front Audio
    void Button4Click(); // Test Side Audio
    void Button7Click(); // Test Back Audio
    void Button2Click(); // Save HRTF File
    void Button3Click(); // Open HRTF File
    void Button5Click(); // Close and Load HRTF
    void Button6Click(); // Close and don't Load
    void ShowCurvesClick();

    // The designer's texts as they stand, and setting them (lines that are not valid UTF-8 are
    // shown in a valid form).
    TDesignerTexts Texts() const;
    void SetTexts(const TDesignerTexts& texts);

    std::vector<HRTFRec> Rows;
    std::vector<band> Bands;
    RArray BandGains;
    RArray FrontValues;
    RArray SideValues;
    RArray RearValues;
    std::string RawFile;
    std::string WavFile;
    float FrontDelay = 0.0f;
    float BackDelay = 0.0f;
    float RearDelay = -1.0f; // the back test's delay as given; negative: the front delay
    float TestSeconds = 0.0f;
    int SampleRate = 0;
    int BeepSize = 0;
    int FilterSize = 0;

    // Retries of the test WAV's file operations (12 x 10 s; tests make them short).
    TTimingPolicy Timing = TestWavTiming();

    TSaveDialog SaveDialog1;
    TOpenDialog OpenDialog1;

    Gtk::Fixed Layout;
    Gtk::Label Label4, Label1, Label5, Label2, Label3;
    TMemo Memo1, Memo2, Memo3;
    TLabeledEdit DelayFront, DelayBack, BeepLength, SampleFreq, TestLength, NameOf, FilterLength, DelayRear;
    Gtk::Button Button1, Button4, Button7, Button2, Button3, Button5, Button6, ShowCurves;
    Gtk::CheckButton HalfPulse, whitenoise;

    // The curve window, made when first asked for.
    std::unique_ptr<TCurveWindow> CurveForm;

protected:
    void on_show() override;
    // The curve window belongs to the designer: it goes when the designer closes.
    void on_hide() override;

private:
    // MemoToRows .. NormaliseEdits with the widgets; false (after a message box) when the input
    // cannot be used. A number that does not convert throws EConvertError.
    bool RewriteTexts();
    void TestAudio(TTestSpeaker speaker);
    // The test's values as the rewritten edits show them; false (after a message box) when they
    // cannot make a test sound.
    bool TakeTestValues(TTestSpeaker speaker, TDesignerValues& values);
    // The raw test signal of `speaker` into RawFile, then the test WAV; false when nothing to play.
    bool WriteTestSound(TTestSpeaker speaker, const std::string& name, float delay);
    void WriteTestWav();
    // The constructor's steps: captions and hints, positions, handlers.
    void SetUpControls();
    void PlaceControls();
    void ConnectHandlers();
    void TextsChanged();
    TDesignerEdits EditTexts() const;
    void SetEdits(const TDesignerEdits& edits);
    std::vector<std::string> MemoLines(const TMemo& memo) const;
    void SetMemoLines(TMemo& memo, const std::vector<std::string>& lines);
};

// Where the window's controls sit, for layout and for tests that click them: client area 966 x 770.
constexpr int HRTFFormWidth = 966;
constexpr int HRTFFormHeight = 770;
// The edits, lists and buttons lie above this line of the client area; below it only the usage text.
constexpr int HRTFFormBusyHeight = 420;

} // namespace sonvexa
