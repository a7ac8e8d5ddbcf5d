/*
 * Builds the encoding and tag options dialog at fixed pixel positions and moves values between its
 * controls and the program's settings types. Prepare fills the tags, ticks and enabled states for
 * a batch. ShowModal records what the controls hold, runs TForm::ShowModal and, on any result but
 * mrOk, writes the recorded values back. Button1Click parses the level texts into a copy of Level;
 * only when that succeeds does it store, save and close with mrOk, so LevelChoice reports
 * confirmed values, never half-typed ones. The film controls share the SettlingFilm flag: while it
 * is set, programmatic changes to the check and the combos do not re-enter FilmChanged.
 */
#include "convert/gtk/EncodingOptionsWindow_gtk.h"

#include "convert/LevelMemory.h"
#include "gui/Dialogs.h"
#include "platform/Text.h"

namespace sonvexa
{

namespace
{
void SetUpLabel(Gtk::Label& label, const char* name, const char* caption)
{
    label.set_name(name);
    label.set_text(caption);
}

// A height of -1 keeps the entry's natural height, so only the width is fixed.
void SetUpEdit(Gtk::Entry& edit, const char* name, int width)
{
    edit.set_name(name);
    edit.set_size_request(width, -1);
}
} // namespace

// Captions, hints and item texts are kept letter for letter.
TEncodingOptionsWindow::TEncodingOptionsWindow()
    : Compression("Compression", "Mp3 Compression",
                  {"preset medium mp3", "preset standard mp3", "preset extreme mp3", "preset insane mp3"}),
      OpusEdit("OpusEdit", "Opus Bitrate", "96000", 160),
      CheckBox2("Delete wav source after mp3/flac/opus conversion"),
      CheckBox1("Force samplingfrequency to 44100 Hz"),
      LevelMode("LevelMode", "Normalise",
                {"Peak (highest sample at full scale)", "Loudness (integrated, LUFS)"}),
      LevelTruePeak("LevelTruePeak", "True peak at most (dBTP)", "-1", 120),
      LevelDrc("LevelDrc", "AC-3 / E-AC-3 dynamic range", DynamicRangeItems()), Level(LoadLevelSettings())
{
    set_name("Mp3FlacTag");
    set_title("Mp3/FLAC");
    set_default_size(880, 669);
    set_resizable(false);
    SetUpLabel(Label1, "Label1", "Artist");
    SetUpLabel(Label2, "Label2", "Title");
    SetUpLabel(Label3, "Label3", "Album");
    SetUpLabel(Label4, "Label4", "Year");
    SetUpEdit(Edit1, "Edit1", 232);
    SetUpEdit(Edit2, "Edit2", 232);
    SetUpEdit(Edit3, "Edit3", 226);
    SetUpEdit(Edit4, "Edit4", 80);

    Compression.set_size_request(224, 176);
    // Item 1, "preset standard mp3", stays selected until the user picks another.
    Compression.SetItemIndex(1);
    Compression.set_tooltip_text("compression with preset"); // the one hint that is shown

    SetHiddenHint(OpusEdit.Edit, "Opus Bitrate in b/s. From 40000 to 32000.");
    CheckBox2.set_name("CheckBox2");
    CheckBox1.set_name("CheckBox1");
    SetHiddenHint(CheckBox1, "else keep samplingfrequency of source");

    SetUpButton(Button1, "Button1", "_Ok");
    Button1.set_use_underline(true);
    Button1.set_size_request(91, 41);
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TEncodingOptionsWindow::Button1Click));

    Client.set_size_request(880, 669);
    Client.put(Label1, 24, 24);
    Client.put(Edit1, 24, 48);
    Client.put(Label2, 24, 88);
    Client.put(Edit2, 24, 112);
    // The four tags in one column.
    Client.put(Label3, 24, 152);
    Client.put(Edit3, 24, 176);
    Client.put(Label4, 24, 216);
    Client.put(Edit4, 24, 240);
    Client.put(Compression, 176, 216);
    Client.put(OpusEdit, 32, 425);
    Client.put(CheckBox2, 32, 480);
    Client.put(CheckBox1, 32, 528);
    Client.put(Button1, 32, 584);
    SetUpFilmFrame();
    Client.put(FilmFrame, 272, 16);
    BuildLevelFrame(); // right of the film frame
    add(Client);
    // show_all reaches every widget put into Client so far, so both frames must be built before
    // this call.
    Client.show_all();
}

void TEncodingOptionsWindow::Prepare(const TOptionsSetup& setup)
{
    // Tags come from ffmpeg's report and may be any bytes.
    Edit1Text.Set(setup.Edits.Artist);
    Edit2Text.Set(setup.Edits.Title);
    Edit3Text.Set(setup.Edits.Album);
    Edit4Text.Set(setup.Edits.Year);
    CheckBox1.set_active(setup.CheckBox1Checked);
    // A tag's caption greys out with its edit.
    for (Gtk::Widget* tag : std::initializer_list<Gtk::Widget*>{&Edit1, &Edit2, &Edit3, &Edit4, &Label1,
                                                                &Label2, &Label3, &Label4})
        tag->set_sensitive(setup.EditsEnabled);
    CheckBox2.set_active(setup.CheckBox2Checked);
    CheckBox2.set_sensitive(setup.CheckBox2Enabled);
    Compression.set_sensitive(setup.CompressionEnabled);
    OpusEdit.set_sensitive(setup.OpusEditEnabled);
}

namespace
{
// Item order of the two choices: the codecs' and containers' enumeration order.
const char* const FilmCodecItems[] = {"opus", "flac", "aac", "ac3"};
// Film, SetFilm, FilmChanged and ShowFilmName read row 1 as Mp4. Any other row, including -1 for
// no active row, counts as Matroska.
const char* const FilmFormatItems[] = {"mkv", "mp4"};
} // namespace

void TEncodingOptionsWindow::SetUpFilmFrame()
{
    FilmFrame.set_name("FilmFrame");
    FilmFrame.set_label("Film");
    FilmFrame.set_size_request(232, 196);
    FilmCheck.set_name("FilmCheck");
    FilmCheck.set_label("Add to film");
    SetUpLabel(FilmCodecLabel, "FilmCodecLabel", "Codec");
    SetUpLabel(FilmFormatLabel, "FilmFormatLabel", "Container");
    SetUpLabel(FilmTitleLabel, "FilmTitleLabel", "Title");
    FilmName.set_name("FilmName");
    FilmName.set_alignment(0.0f, 0.5f);
    FilmName.set_size_request(212, -1);
    FilmName.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    FilmCodec.set_name("FilmCodec");
    for (const char* item : FilmCodecItems)
        FilmCodec.append(item);
    FilmFormat.set_name("FilmFormat");
    for (const char* item : FilmFormatItems)
        FilmFormat.append(item);
    SetUpEdit(FilmTitle, "FilmTitle", 140);
    FilmTitle.set_tooltip_text(
        "Empty: \"Headphones (binaural)\", \"Stereo (speaker)\" or \"Headphones (SOFA: ...)\"");
    FilmCodec.set_size_request(140, -1);
    FilmFormat.set_size_request(140, -1);
    // The defaults are set before the handlers below are connected. SetFilm ends by calling
    // FilmChanged itself, which sets the enabled states and the name once.
    SetFilm(TFilmChoice());
    FilmCheck.signal_toggled().connect([this] { FilmChanged(false); });
    FilmCodec.signal_changed().connect([this] { FilmChanged(false); });
    // Only a container change passes true; FilmChanged hands that flag on to SettleFilmChoice
    // together with the choice.
    FilmFormat.signal_changed().connect([this] { FilmChanged(true); });
    FilmClient.put(FilmCheck, 6, 2);
    FilmClient.put(FilmCodecLabel, 8, 40);
    FilmClient.put(FilmCodec, 80, 34);
    FilmClient.put(FilmFormatLabel, 8, 76);
    FilmClient.put(FilmFormat, 80, 70);
    FilmClient.put(FilmTitleLabel, 8, 112);
    FilmClient.put(FilmTitle, 80, 106);
    FilmClient.put(FilmName, 8, 146);
    FilmFrame.add(FilmClient);
    // A default-constructed setup fixes the frame's sensitivity and the proposed name until
    // PrepareFilm is called with a real one.
    PrepareFilm(TFilmChoiceSetup());
}

TFilmChoice TEncodingOptionsWindow::Film() const
{
    TFilmChoice choice;
    // A tick inside a greyed-out frame counts as no film.
    choice.Add = FilmCheck.get_active() && FilmFrame.is_sensitive();
    const int codec = FilmCodec.get_active_row_number();
    // A row outside 0 .. 3, such as -1 when nothing is active, reads as item 0, "opus", instead of
    // indexing past the array.
    ParseFilmCodec(FilmCodecItems[codec >= 0 && codec < 4 ? codec : 0], choice.Codec);
    choice.Container =
        FilmFormat.get_active_row_number() == 1 ? EFilmContainer::Mp4 : EFilmContainer::Matroska;
    choice.Title = FilmTitle.get_text().raw();
    return choice;
}

void TEncodingOptionsWindow::SetFilm(const TFilmChoice& choice)
{
    // While the flag is set, the four control changes below fire their signals but FilmChanged
    // returns at once. The one explicit FilmChanged call afterwards settles the result.
    SettlingFilm = true;
    FilmCheck.set_active(choice.Add);
    // The codec enum's value is used as the row. This holds only while FilmCodecItems follows the
    // enumeration order.
    FilmCodec.set_active(static_cast<int>(choice.Codec));
    FilmFormat.set_active(choice.Container == EFilmContainer::Mp4 ? 1 : 0);
    FilmTitle.set_text(choice.Title);
    SettlingFilm = false;
    FilmChanged(false);
}

void TEncodingOptionsWindow::PrepareFilm(const TFilmChoiceSetup& setup)
{
    FilmProposed = setup.ProposedName;
    FilmFrame.set_sensitive(setup.Enabled);
    ShowFilmName();
}

void TEncodingOptionsWindow::FilmChanged(bool containerChanged)
{
    if (SettlingFilm)
        return;
    TFilmChoice choice = Film();
    // Unlike Film(), this uses the tick alone, so the sub-controls follow FilmCheck even while the
    // whole frame is insensitive.
    choice.Add = FilmCheck.get_active();
    // The choice may come back with another codec or container, so the two combos are moved to
    // match it.
    SettleFilmChoice(choice, containerChanged);
    SettlingFilm = true; // the moves below would call this again
    FilmCodec.set_active(static_cast<int>(choice.Codec));
    FilmFormat.set_active(choice.Container == EFilmContainer::Mp4 ? 1 : 0);
    SettlingFilm = false;
    for (Gtk::Widget* control :
         std::initializer_list<Gtk::Widget*>{&FilmCodec, &FilmFormat, &FilmTitle, &FilmName})
        control->set_sensitive(choice.Add);
    ShowFilmName();
}

void TEncodingOptionsWindow::ShowFilmName()
{
    // The first film's copy, in the folder of the chosen output.
    std::string name = FilmProposed;
    // Example: a proposed "show.mkv" with mp4 chosen becomes "show.mp4". The last four characters
    // are taken to be the ".mkv" extension.
    if (!name.empty() && FilmFormat.get_active_row_number() == 1)
        name = name.substr(0, name.size() - 4) + ".mp4";
    // An empty proposal clears the label. Otherwise the name is made valid UTF-8, because a label
    // displays only UTF-8.
    FilmName.set_text(name.empty() ? std::string() : "Copy: " + MakeValidUtf8(name));
}

TTagTexts TEncodingOptionsWindow::Tags() const
{
    return {Edit1Text.Get(), Edit2Text.Get(), Edit3Text.Get(), Edit4Text.Get()};
}

void TEncodingOptionsWindow::BuildLevelFrame()
{
    LevelFrame.set_name("LevelFrame");
    LevelFrame.set_label("Level");
    LevelFrame.set_size_request(340, 360);
    LevelColumn.set_spacing(6);
    LevelColumn.set_border_width(8);
    SetUpLabel(LevelTargetLabel, "LevelTargetLabel", "Loudness target (LUFS)");
    LevelTarget.set_name("LevelTarget");
    // The combos have an entry, so values outside the listed items can be typed. They are checked
    // only when Ok is clicked.
    for (const std::string& item : TargetItems())
        LevelTarget.append_text(item);
    SetUpLabel(LevelDialogueLabel, "LevelDialogueLabel", "Dialogue lift: centre of 5.1 (dB, 0 to 12)");
    LevelDialogue.set_name("LevelDialogue");
    for (const std::string& item : DialogueItems())
        LevelDialogue.append_text(item);
    for (Gtk::Label* label : {&LevelTargetLabel, &LevelDialogueLabel})
        label->set_alignment(0.0f, 0.5f);
    LevelColumn.pack_start(LevelMode, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelTargetLabel, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelTarget, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelTruePeak, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelDialogueLabel, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelDialogue, Gtk::PACK_SHRINK);
    LevelColumn.pack_start(LevelDrc, Gtk::PACK_SHRINK);
    LevelFrame.add(LevelColumn);
    // Switching between the two radio items toggles both of them, so watching item 1 alone catches
    // every change of mode.
    LevelMode.Item(1).signal_toggled().connect(
        sigc::mem_fun(*this, &TEncodingOptionsWindow::LevelModeChanged));
    // The frame starts from Level as loaded by LoadLevelSettings in the constructor.
    ShowLevel(LevelTextsOf(Level));
    Client.put(LevelFrame, 520, 16);
}

void TEncodingOptionsWindow::LevelModeChanged()
{
    // The target and the true-peak ceiling apply only to loudness normalisation; the dialogue lift
    // and the dynamic range stay enabled in both modes.
    const bool loudness = LevelMode.ItemIndex() == 1;
    LevelTarget.set_sensitive(loudness);
    LevelTruePeak.set_sensitive(loudness);
}

TLevelTexts TEncodingOptionsWindow::LevelTexts() const
{
    TLevelTexts texts;
    texts.Loudness = LevelMode.ItemIndex() == 1;
    texts.Target = LevelTarget.get_entry()->get_text();
    texts.TruePeak = LevelTruePeak.Edit.get_text();
    texts.Dialogue = LevelDialogue.get_entry()->get_text();
    // The dynamic range is passed as the radio item index, not as text.
    texts.DynamicRange = LevelDrc.ItemIndex();
    return texts;
}

void TEncodingOptionsWindow::ShowLevel(const TLevelTexts& texts)
{
    LevelMode.SetItemIndex(texts.Loudness ? 1 : 0);
    LevelTarget.get_entry()->set_text(texts.Target);
    LevelTruePeak.Edit.set_text(texts.TruePeak);
    LevelDialogue.get_entry()->set_text(texts.Dialogue);
    LevelDrc.SetItemIndex(texts.DynamicRange);
    // Called directly because setting the index already shown need not fire toggled, and the
    // enabled states must match the mode in every case.
    LevelModeChanged();
}

TLevelSettings TEncodingOptionsWindow::LevelChoice() const
{
    // Returns the stored settings, not the controls, so edits in the frame count only after a
    // successful Ok.
    TLevelSettings level = Level;
    level.GainTags = true;
    return level;
}

void TEncodingOptionsWindow::Button1Click()
{
    // A bad level value is named before any job starts; the window stays open for the fix.
    TLevelSettings read = Level;
    const std::string error = ReadLevelTexts(LevelTexts(), read);
    if (!error.empty())
    {
        ShowMessage(error);
        return;
    }
    Level = read;
    SaveLevelSettings(Level); // remembered for the next start; a read-only home only forgets it
    CloseModal(mrOk);
}

int TEncodingOptionsWindow::ShowModal()
{
    // What the window held when it opened; the preset and the bitrate outlive the batch.
    const TTagTexts tags = Tags();
    const int preset = Compression.ItemIndex();
    const Glib::ustring bitrate = OpusEdit.Edit.get_text();
    const bool check1 = CheckBox1.get_active();
    const bool check2 = CheckBox2.get_active();
    // Shows the stored Level, dropping any unconfirmed text still left in the frame.
    ShowLevel(LevelTextsOf(Level));
    // Film() counts the tick only when the frame is enabled, so a tick in a disabled frame comes
    // back unticked on Cancel.
    const TFilmChoice film = Film();
    // Blocks until the window is closed.
    const int result = TForm::ShowModal();
    if (result != mrOk)
    {
        // Level changes only on Ok, so showing it again discards the frame's cancelled edits.
        ShowLevel(LevelTextsOf(Level));
        Edit1Text.Set(tags.Artist);
        Edit2Text.Set(tags.Title);
        Edit3Text.Set(tags.Album);
        Edit4Text.Set(tags.Year);
        Compression.SetItemIndex(preset);
        OpusEdit.Edit.set_text(bitrate);
        CheckBox1.set_active(check1);
        CheckBox2.set_active(check2);
        SetFilm(film);
    }
    return result;
}

} // namespace sonvexa
