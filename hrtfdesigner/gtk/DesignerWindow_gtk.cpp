/*
 * Builds the HRTF designer form on a fixed layout and drives its actions. The three test buttons
 * all go through TestAudio. First RewriteTexts parses the lists and edits and writes them back
 * normalised, and TakeTestValues checks the values for the chosen speaker. WriteTestSound then
 * writes a raw test signal to RawFile, WriteTestWav turns it into WavFile, and PlayWav starts the
 * player without waiting. FormCreate creates RawFile and WavFile and the destructor removes them;
 * saving and opening use the same texts, changes to the lists and editable edits update the curve
 * window while it is shown, and hiding the designer hides it too.
 */
#include "hrtfdesigner/gtk/DesignerWindow_gtk.h"

#include "hrtfdesigner/gtk/CurveWindow_gtk.h"
#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cstdio>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// The usage text, one entry per line, kept letter for letter.
const std::vector<std::string> Memo3Lines = {
    "Listening with headphones has always the problem that sounds seams to come from behind , so when "
    "testing pretend  that you sit with your back to the soundsources. ",
    "",
    "\"Test Front Audio\" button. Generated sound should come from a point 30 degrees behind you (the "
    "position of the imaginary speaker), if not, adjust damping in HRTF list (second column).",
    "\"Test Side Audio\" button. Generated sound should come from left and right, if it seems to come from a "
    "point closer to centre get damping(last column) smaller.",
    "",
    "In the list of test frequencies you can adjust the test sound, the left number is the frequency, the "
    "second number is the bandwidth of the test sound.",
    "",
    "With the buttons \"Test Front Audio\" the testsound for the frontspeakers will be generated, \"Test "
    "Side "
    "Audio\" generate the sound for the site speakers.",
};

// The 14 default rows and two empty lines.
std::vector<std::string> InitialMemo1()
{
    // The first nine lines of the default image are skipped; the rest fill the HRTF list.
    const std::vector<std::string>& image = DefaultHRTFImage();
    std::vector<std::string> lines(image.begin() + 9, image.end());
    lines.push_back("");
    lines.push_back("");
    return lines;
}

// Character height in pixels, whatever the screen's resolution.
Pango::FontDescription SansPixels(int pixels)
{
    Pango::FontDescription font("Sans");
    font.set_absolute_size(pixels * PANGO_SCALE);
    return font;
}

// Recurses into containers, so labels inside buttons, check boxes and labelled edits get the font
// too.
void ApplyFont(Gtk::Widget& widget, const Pango::FontDescription& font)
{
    widget.modify_font(font);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            ApplyFont(*child, font);
}

// A Gtk::Fixed gives each child its requested size, so the request fixes the widget's size at that
// position.
void Place(Gtk::Fixed& layout, Gtk::Widget& widget, int left, int top, int width, int height)
{
    widget.set_size_request(width, height);
    layout.put(widget, left, top);
}

// A labelled edit: the edit at the given rectangle, its label just above it.
void PlaceEdit(Gtk::Fixed& layout, TLabeledEdit& edit, int left, int top, int width, int height)
{
    edit.Edit.set_size_request(width, height);
    // The label takes 19 px above the edit, so the whole labelled edit is put 19 px higher and the
    // edit lands at the given top.
    layout.put(edit, left, top - 19);
}

} // namespace

TDesignerWindow::TDesignerWindow()
    : Label4("List of HRTF"), Label1("Freq    front   side   back"), Label5("List of Test Frequencies"),
      Label2("TestFreq Width"), Label3("Usage"), Memo1("Memo1", InitialMemo1(), 250, 280),
      Memo2("Memo2", {"01000 00001"}, 224, 274), Memo3("Memo3", Memo3Lines, 870, 280),
      DelayFront("DelayFront", "DelayFront", "1.59e-4", 76),
      DelayBack("DelayBack", "DelayBack", "6.0e-4", 86), BeepLength("BeepLength", "BeepLength", "16384", 80),
      SampleFreq("SampleFreq", "SampleFreq", "44100", 80), TestLength("TestLength", "TestLength", "5", 80),
      NameOf("NameOf", "NameOf", "Noname", 120), FilterLength("FilterLength", "FilterLength", "512", 80),
      DelayRear("DelayRear", "DelayRear", "", 80), HalfPulse("HalfPulse"), whitenoise("White Noise")
{
    set_name("HRTFForm");
    set_title("Create HRTF");
    set_default_size(HRTFFormWidth, HRTFFormHeight);
    // Layout asks for the full form size so every fixed position fits.
    Layout.set_size_request(HRTFFormWidth, HRTFFormHeight);
    // Order matters: controls first get names and texts, then they are placed and given fonts
    // (ApplyFont reaches only widgets already in Layout), and the handlers come last.
    SetUpControls();
    PlaceControls();
    ConnectHandlers();
    try
    {
        FormCreate();
    }
    catch (const EFileError&)
    {
        // No temporary directory to write to: the program still starts; a test tries again and
        // shows the error then.
    }
}

void TDesignerWindow::SetUpControls()
{
    // Captions, texts and hints are kept letter for letter. Only the white-noise box shows its hint.
    SetHiddenHint(*this, "The delay for the front speakers");
    Label4.set_name("Label4");
    Label1.set_name("Label1");
    Label5.set_name("Label5");
    Label2.set_name("Label2");
    Label3.set_name("Label3");
    // All labels are left-aligned and vertically centred.
    for (Gtk::Label* label : {&Label4, &Label1, &Label5, &Label2, &Label3})
        label->set_alignment(0.0f, 0.5f);
    SetHiddenHint(Memo1.View, "List of frequencies, damping front and damping back.");
    SetHiddenHint(Memo2.View, "List of testfrequencies and bandwidth of testfrequencies");
    SetHiddenHint(DelayBack.Edit, "The delay for the back speakers");
    SetHiddenHint(BeepLength.Edit, "Length of the Beep");
    SetHiddenHint(SampleFreq.Edit, "Samplingfrequency of testsignal");
    SetHiddenHint(TestLength.Edit, "Length of total testsignal");
    SetHiddenHint(NameOf.Edit, "Choose name, probably name of person");
    DelayRear.Edit.set_tooltip_text(
        "The delay for speakers behind you (150 degrees); empty: the front delay");
    // FilterLength is shown but cannot be edited, and ConnectHandlers does not watch it.
    FilterLength.Edit.set_sensitive(false);
    SetUpButton(Button1, "Button1", "Test Front Audio");
    SetHiddenHint(Button1, "Create Testsignal, result should be coming from 30 degrees back from you");
    SetUpButton(Button4, "Button4", "Test Side Audio");
    SetHiddenHint(Button4, "Create Testsignal, sound should be coming from your side");
    SetUpButton(Button7, "Button7", "Test Back Audio");
    Button7.set_tooltip_text("Create Testsignal, sound should be coming from behind you (150 degrees)");
    HalfPulse.set_name("HalfPulse");
    // Default source: white noise on, half pulse off.
    HalfPulse.set_active(false);
    SetHiddenHint(HalfPulse, "Last half of testsignal, fast attack");
    whitenoise.set_name("whitenoise");
    whitenoise.set_active(true);
    whitenoise.set_tooltip_text(
        "Use white noise as source for creating test sound, else a delta function is used.");
    SetUpButton(Button2, "Button2", "Save HRTF File");
    SetHiddenHint(
        Button2,
        "Save HRTF file, if saved as \"default.hrtf\" in home directory it will be autoloading at start");
    SetUpButton(Button3, "Button3", "Open HRTF File");
    SetUpButton(Button5, "Button5", "Close and Load HRTF");
    SetHiddenHint(Button5, "Close Window and load file in program");
    SetUpButton(Button6, "Button6", "Close and don't Load");
    SetUpButton(ShowCurves, "ShowCurves", "Show Curves");
    Memo3.View.set_wrap_mode(Gtk::WRAP_WORD);
    // The usage text wraps at words on a grey background.
    Memo3.View.modify_base(Gtk::STATE_NORMAL, Gdk::Color("#D6D6D6"));
}

void TDesignerWindow::PlaceControls()
{
    Place(Layout, Label4, 68, 88, 100, 21);
    Place(Layout, Label1, 68, 109, 250, 17);
    Place(Layout, Memo1, 64, 128, 250, 280);
    Place(Layout, Label5, 336, 88, 196, 21);
    Place(Layout, Label2, 336, 115, 95, 17);
    Place(Layout, Memo2, 336, 134, 224, 274);
    PlaceEdit(Layout, DelayFront, 8, 40, 76, 27);
    PlaceEdit(Layout, DelayBack, 128, 40, 86, 27);
    PlaceEdit(Layout, BeepLength, 264, 40, 80, 27);
    PlaceEdit(Layout, SampleFreq, 392, 40, 80, 27);
    PlaceEdit(Layout, TestLength, 536, 40, 80, 27);
    PlaceEdit(Layout, NameOf, 672, 40, 120, 27); // room for a whole name
    PlaceEdit(Layout, FilterLength, 808, 40, 80, 27);
    // The test column: front, side and back test, the back delay, the source's options, the curves.
    Place(Layout, Button1, 600, 128, 135, 38);
    Place(Layout, Button4, 600, 172, 135, 38);
    Place(Layout, Button7, 600, 216, 135, 38);
    PlaceEdit(Layout, DelayRear, 600, 278, 80, 27);
    Place(Layout, HalfPulse, 600, 312, 86, 22);
    Place(Layout, whitenoise, 600, 336, 103, 22);
    Place(Layout, ShowCurves, 600, 366, 135, 38);
    Place(Layout, Button2, 776, 136, 157, 41);
    Place(Layout, Button3, 778, 208, 155, 41);
    Place(Layout, Button5, 776, 280, 155, 41);
    Place(Layout, Button6, 776, 352, 157, 44);
    Place(Layout, Label3, 68, 432, 41, 17);
    Place(Layout, Memo3, 64, 456, 870, 280);
    add(Layout);
    // Fonts come after every widget is put: 13 px for all, then the two list titles raised to 17
    // px; the reverse order would let ApplyFont overwrite the larger size.
    ApplyFont(Layout, SansPixels(13));
    Label4.modify_font(SansPixels(17));
    Label5.modify_font(SansPixels(17));
    // show_all on Layout makes every placed widget visible.
    Layout.show_all();
}

void TDesignerWindow::ConnectHandlers()
{
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button1Click));
    Button4.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button4Click));
    Button7.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button7Click));
    Button2.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button2Click));
    Button3.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button3Click));
    Button5.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button5Click));
    Button6.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::Button6Click));
    ShowCurves.signal_clicked().connect(sigc::mem_fun(*this, &TDesignerWindow::ShowCurvesClick));
    // The curve window follows every change of the lists and edits.
    for (TMemo* memo : {&Memo1, &Memo2})
        memo->View.get_buffer()->signal_changed().connect(
            sigc::mem_fun(*this, &TDesignerWindow::TextsChanged));
    // Text set from code (SetMemoLines, SetEdits) fires these signals too, so RewriteTexts and
    // SetTexts update a visible curve window once per buffer or edit they set.
    for (TLabeledEdit* edit :
         {&DelayFront, &DelayBack, &BeepLength, &SampleFreq, &TestLength, &NameOf, &DelayRear})
        edit->Edit.signal_changed().connect(sigc::mem_fun(*this, &TDesignerWindow::TextsChanged));
}

// Only names that FormCreate filled in are unlinked.
TDesignerWindow::~TDesignerWindow()
{
    // The temporary files live as long as the program (this window) does.
    for (const std::string& name : {RawFile, WavFile})
        if (!name.empty())
            ::unlink(name.c_str());
}

void TDesignerWindow::FormCreate()
{
    // When MakeDesignerTempFiles throws, both names stay as they were, and TestAudio calls
    // FormCreate again when RawFile is still empty.
    const TDesignerTempFiles files = MakeDesignerTempFiles();
    RawFile = files.RawFile;
    WavFile = files.WavFile;
}

void TDesignerWindow::FormShow()
{
    // "Close and Load HRTF" saves first unless the user saved during this showing.
    SaveDialog1.FileName.clear();
}

void TDesignerWindow::on_show()
{
    // FormShow runs before the base on_show, so the saved name is cleared before the form appears.
    FormShow();
    TForm::on_show();
}

void TDesignerWindow::on_hide()
{
    // The curve window is hidden with the designer, not destroyed; ShowCurvesClick reuses it.
    if (CurveForm)
        CurveForm->hide();
    TForm::on_hide();
}

std::vector<std::string> TDesignerWindow::MemoLines(const TMemo& memo) const
{
    return memo.Lines();
}

void TDesignerWindow::SetMemoLines(TMemo& memo, const std::vector<std::string>& lines)
{
    // Lines are joined with "\n" and no trailing newline, each repaired to valid UTF-8 for the GTK
    // buffer; set_text replaces the whole buffer and fires its changed signal.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + MakeValidUtf8(lines[i]);
    memo.View.get_buffer()->set_text(text);
}

TDesignerEdits TDesignerWindow::EditTexts() const
{
    TDesignerEdits edits;
    // raw() takes the entry's bytes as they are.
    edits.NameOf = NameOf.Edit.get_text().raw();
    edits.DelayFront = DelayFront.Edit.get_text().raw();
    edits.DelayBack = DelayBack.Edit.get_text().raw();
    edits.BeepLength = BeepLength.Edit.get_text().raw();
    edits.SampleFreq = SampleFreq.Edit.get_text().raw();
    edits.TestLength = TestLength.Edit.get_text().raw();
    edits.FilterLength = FilterLength.Edit.get_text().raw();
    edits.DelayRear = DelayRear.Edit.get_text().raw();
    return edits;
}

void TDesignerWindow::SetEdits(const TDesignerEdits& edits)
{
    // Each text is made valid UTF-8 before it goes into a GTK entry.
    NameOf.Edit.set_text(MakeValidUtf8(edits.NameOf));
    DelayFront.Edit.set_text(MakeValidUtf8(edits.DelayFront));
    DelayBack.Edit.set_text(MakeValidUtf8(edits.DelayBack));
    BeepLength.Edit.set_text(MakeValidUtf8(edits.BeepLength));
    SampleFreq.Edit.set_text(MakeValidUtf8(edits.SampleFreq));
    TestLength.Edit.set_text(MakeValidUtf8(edits.TestLength));
    FilterLength.Edit.set_text(MakeValidUtf8(edits.FilterLength));
    DelayRear.Edit.set_text(MakeValidUtf8(edits.DelayRear));
}

TDesignerTexts TDesignerWindow::Texts() const
{
    TDesignerTexts texts;
    texts.Edits = EditTexts();
    texts.Memo1 = MemoLines(Memo1);
    texts.Memo2 = MemoLines(Memo2);
    return texts;
}

void TDesignerWindow::SetTexts(const TDesignerTexts& texts)
{
    // Memos first, then edits; each set fires TextsChanged.
    SetMemoLines(Memo1, texts.Memo1);
    SetMemoLines(Memo2, texts.Memo2);
    SetEdits(texts.Edits);
}

bool TDesignerWindow::RewriteTexts()
{
    // Rows is replaced even when the parse yields no row.
    Rows = MemoToRows(MemoLines(Memo1));
    // Without a single valid row there is no table: say so and leave the user's text as it is.
    if (Rows.empty())
    {
        ShowMessage(NoValidRowMessage);
        return false;
    }
    // Memo1 is rewritten in the normalised form of the parsed rows and Memo2 the same way, so a
    // later failure in the edits still leaves both lists rewritten and Rows and Bands updated.
    SetMemoLines(Memo1, RowsToMemo(Rows));
    Bands = MemoToBands(MemoLines(Memo2));
    SetMemoLines(Memo2, BandsToMemo(Bands));
    TDesignerEdits edits = EditTexts();
    TDesignerValues values;
    try
    {
        NormaliseEdits(edits, values);
    }
    catch (const EDesignerInput& e)
    {
        // An EDesignerInput is shown in a message box and the action stops with false.
        SetEdits(edits);
        ShowMessage(e.what());
        return false;
    }
    catch (...)
    {
        // The edits before the one that failed are rewritten; the error box abandons the action.
        SetEdits(edits);
        throw;
    }
    // The members change only after every edit passed, so a refused edit leaves the previous
    // numbers in place.
    SetEdits(edits);
    FrontDelay = values.FrontDelay;
    BackDelay = values.BackDelay;
    TestSeconds = values.TestSeconds;
    SampleRate = values.SampleRate;
    BeepSize = values.BeepSize;
    FilterSize = values.FilterSize;
    RearDelay = values.RearDelay;
    return true;
}

bool TDesignerWindow::TakeTestValues(TTestSpeaker speaker, TDesignerValues& values)
{
    if (!RewriteTexts())
        return false;
    // The test uses the values as the rewritten edits show them.
    TDesignerEdits reparsed = EditTexts();
    // An exception from this second parse goes to the caller.
    NormaliseEdits(reparsed, values);
    // Side updates only BackDelay and front only FrontDelay; a back test leaves both as
    // RewriteTexts set them.
    if (speaker == TTestSpeaker::Side)
        BackDelay = values.BackDelay;
    else if (speaker == TTestSpeaker::Front)
        FrontDelay = values.FrontDelay;
    // RearOrFrontDelay gives the delay a rear test uses; the DelayRear tooltip describes an empty
    // edit as meaning the front delay.
    RearDelay = values.RearOrFrontDelay();
    TestSeconds = values.TestSeconds;
    BeepSize = values.BeepSize;
    SampleRate = values.SampleRate;
    // The values checked get the delays the test will use, so CheckTestValuesFor judges the same
    // numbers WriteTestSound gets.
    values.FrontDelay = FrontDelay;
    values.BackDelay = BackDelay;
    values.RearDelay = RearDelay;
    // An empty refusal means the values pass; otherwise the refusal is shown and nothing is
    // generated.
    const std::string refused = CheckTestValuesFor(values, speaker);
    if (refused.empty())
        return true;
    ShowMessage(refused);
    return false;
}

bool TDesignerWindow::WriteTestSound(TTestSpeaker speaker, const std::string& name, float delay)
{
    const THrtfSet set = THrtfSet::Create(name, FrontDelay, BackDelay, 64, Rows);
    TTestSignalInput input;
    // curve points to the member array that receives the chosen speaker's curve; the front array
    // is the default.
    RArray* curve = &FrontValues;
    if (speaker == TTestSpeaker::Side)
        set.SideCurve(*(curve = &SideValues), SampleRate);
    else if (speaker == TTestSpeaker::Back)
    {
        set.RearCurve(*(curve = &RearValues), SampleRate);
        // The pinna shades a speaker behind the listener at the near ear too.
        THrtfSet::RearShadingCurve(input.NearCurve, SampleRate);
    }
    else
        set.FrontCurve(FrontValues, SampleRate);
    // BandGains, sized BeepSize + 1 by TestAudio, receives the band gains; when BandsToGains fails
    // nothing is generated and the WAV and the player are skipped.
    if (!BandsToGains(Bands, BandGains, SampleRate))
        return false;
    input.Delay = delay;
    input.SampleRate = SampleRate;
    input.TestLength = TestSeconds;
    input.WhiteNoise = whitenoise.get_active();
    input.HalfPulse = HalfPulse.get_active();
    // The raw signal goes to RawFile, which WriteTestWav reads next.
    GenerateTestSignal(BandGains, *curve, input, RawFile);
    return true;
}

void TDesignerWindow::WriteTestWav()
{
    // A player may still be reading the previous WAV: write the new one under a fresh name and
    // rename it over, so the old one stays intact for as long as it is open.
    const std::string fresh = MakeFreshFileBeside(WavFile, ".wav");
    bool written = false;
    try
    {
        // No bytes skipped and level 0.5: the loudest sample becomes about 32767 * 0.5, near 16384
        // before dither. With Timing's retries the GUI thread waits while a file cannot be opened.
        written = FloatsToWav(RawFile, fresh, SampleRate, 0, 0.5f, Timing);
    }
    catch (...)
    {
        ::unlink(fresh.c_str());
        // Rethrown after the fresh file is removed, so no half-written WAV stays beside WavFile
        // and the error still reaches the caller.
        throw;
    }
    // On success the new WAV takes WavFile's name; otherwise the fresh name is removed and the old
    // WAV is left as it was.
    if (written)
        RenameOver(fresh, WavFile);
    else
        ::unlink(fresh.c_str());
}

void TDesignerWindow::TestAudio(TTestSpeaker speaker)
{
    TDesignerValues values;
    if (!TakeTestValues(speaker, values))
        return;
    // An EFileError from this second attempt goes to the caller.
    if (RawFile.empty())
        FormCreate();
    // One zeroed gain for each index from 0 to BeepSize inclusive, hence the + 1.
    BandGains.assign(static_cast<std::size_t>(BeepSize) + 1, 0.0f);
    // The delay follows the speaker: side uses the back delay, back the rear delay, front the
    // front delay.
    const float delay = speaker == TTestSpeaker::Side   ? BackDelay
                        : speaker == TTestSpeaker::Back ? RearDelay
                                                        : FrontDelay;
    // The HRTF set is named after NameOf as it reads after RewriteTexts rewrote it.
    if (!WriteTestSound(speaker, EditTexts().NameOf, delay))
        return;
    WriteTestWav();
    // PlayWav does not wait for the player; only a failed start comes back as a message.
    const std::string failure = PlayWav(WavFile);
    if (!failure.empty())
        ShowFailureMessage(failure);
}

void TDesignerWindow::Button1Click()
{
    TestAudio(TTestSpeaker::Front);
}

void TDesignerWindow::Button4Click()
{
    TestAudio(TTestSpeaker::Side);
}

void TDesignerWindow::Button7Click()
{
    TestAudio(TTestSpeaker::Back);
}

void TDesignerWindow::Button2Click()
{
    // Only texts that pass are saved, and they are saved in their rewritten, normalised form.
    if (!RewriteTexts())
        return;
    SaveDialog1.Filter = "HRTF|*.hrtf";
    SaveDialog1.DefaultExt = "hrtf";
    SaveDialog1.FilterIndex = 0;
    // SaveDialog1.FileName, filled by this dialog, is what Button5Click later checks.
    SaveDialog1.InitialDir = HomeDirectory();
    if (!SaveDialog1.Execute())
        return;
    SaveLinesReplacing(SaveDialog1.FileName, HRTFSaveLines(Texts()));
}

void TDesignerWindow::Button3Click()
{
    OpenDialog1.Filter = "HRTF|*.hrtf";
    OpenDialog1.DefaultExt = "hrtf";
    OpenDialog1.FilterIndex = 0;
    OpenDialog1.InitialDir = HomeDirectory();
    if (!OpenDialog1.Execute())
        return;
    // Starts from the current texts, so whatever HRTFOpenLines does not fill keeps its present
    // value.
    TDesignerTexts texts = Texts();
    // A file without the header changes nothing; one that does not hold what its counts announce
    // raises before anything changed.
    if (HRTFOpenLines(LoadTextLines(OpenDialog1.FileName), texts))
        SetTexts(texts);
}

void TDesignerWindow::Button5Click()
{
    // A file saved during this showing (FormShow clears the name) is loaded at once.
    if (FileExists(SaveDialog1.FileName))
    {
        CloseModal(mrLoadHRTF);
        return;
    }
    // Otherwise it saves first; the form closes either way, with mrLoadHRTF only when a file now
    // exists under the saved name, else with mrOk.
    Button2Click();
    CloseModal(FileExists(SaveDialog1.FileName) ? mrLoadHRTF : mrOk);
}

void TDesignerWindow::Button6Click()
{
    // Closes without loading.
    CloseModal(mrOk);
}

void TDesignerWindow::ShowCurvesClick()
{
    // Created on first use and kept; transient for the designer so it stays above it.
    if (!CurveForm)
    {
        CurveForm = std::make_unique<TCurveWindow>();
        CurveForm->set_transient_for(*this);
    }
    // Updated before it is shown so the first expose already has a picture.
    CurveForm->Update(Texts());
    // Opened beside the designer; once open, it stays where the user put it.
    if (!CurveForm->get_visible())
        CurveForm->ShowBeside(*this, HRTFFormBusyHeight);
    // present raises and focuses it whether it was just shown or already open.
    CurveForm->present();
}

void TDesignerWindow::TextsChanged()
{
    // A hidden curve window is not updated; ShowCurvesClick brings it up to date when it opens
    // again.
    if (CurveForm && CurveForm->get_visible())
        CurveForm->Update(Texts());
}

} // namespace sonvexa
