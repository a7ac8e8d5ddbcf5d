// The encoding and tag options window: the tags of a single file, the mp3 preset, the opus
// bitrate, forcing 44100 Hz and deleting the WAV after encoding, and whether each chosen film gets a
// copy with the converted track added (its codec, container and title). Created once at start-up and
// kept, so its controls keep their values between batches. The batch driver prepares it (Prepare),
// shows it modally and reads it back. Closed any other way than with "&Ok" it means Cancel: the
// controls go back to what they held when it opened. GUI thread only.
//
// Beside them, the "Level" frame: peak or loudness normalisation (target, true-peak ceiling), the
// dialogue lift and the AC-3 dynamic range, for every conversion road. Its values are read when
// "&Ok" is clicked (a bad value is named in a message box and the window stays open), kept for
// every later batch and remembered for the next start (convert/LevelMemory.h).
#pragma once

#include "convert/EncodingOptions.h"
#include "gui/Controls_gtk.h"

namespace sonvexa
{

class TEncodingOptionsWindow : public TForm
{
public:
    TEncodingOptionsWindow();

    // Sets the edits, the enabled states and the ticks as decided for this batch. Probed tags may
    // not be valid UTF-8: the edits show a valid form.
    void Prepare(const TOptionsSetup& setup);
    // The four tags as they stand: a tag the user did not change keeps the bytes it was probed with.
    TTagTexts Tags() const;
    // "&Ok": closes the window with the Ok result.
    void Button1Click();
    // Shows it modally; a result other than mrOk puts every control back as it was shown.
    int ShowModal() override;

    Gtk::Fixed Client;
    Gtk::Label Label1, Label2, Label3, Label4;
    Gtk::Entry Edit1, Edit2, Edit3, Edit4;
    TRadioGroup Compression;
    TLabeledEdit OpusEdit;
    Gtk::CheckButton CheckBox2, CheckBox1;
    Gtk::Button Button1;

    // The "Level" frame.
    Gtk::Frame LevelFrame;
    Gtk::VBox LevelColumn;
    TRadioGroup LevelMode; // item 0 peak, item 1 loudness
    Gtk::Label LevelTargetLabel;
    Gtk::ComboBoxEntryText LevelTarget;
    TLabeledEdit LevelTruePeak;
    Gtk::Label LevelDialogueLabel;
    Gtk::ComboBoxEntryText LevelDialogue;
    TRadioGroup LevelDrc; // items as DynamicRangeItems()

    // The level choices every job of a batch takes over (as last confirmed with "&Ok", or as
    // remembered from the last start); gain tags always on.
    TLevelSettings LevelChoice() const;
    // The frame's controls as texts, and set from texts.
    TLevelTexts LevelTexts() const;
    void ShowLevel(const TLevelTexts& texts);

    // The "Add to film" frame: enabled only when a chosen file has video; its other controls
    // only while FilmCheck is ticked.
    void PrepareFilm(const TFilmChoiceSetup& setup);
    TFilmChoice Film() const;
    void SetFilm(const TFilmChoice& choice);
    Gtk::Frame FilmFrame;
    Gtk::Fixed FilmClient;
    Gtk::CheckButton FilmCheck;
    Gtk::Label FilmCodecLabel, FilmFormatLabel, FilmTitleLabel, FilmName;
    Gtk::ComboBoxText FilmCodec, FilmFormat;
    Gtk::Entry FilmTitle;

private:
    void BuildLevelFrame();
    // Enables what belongs to the chosen normalisation.
    void LevelModeChanged();
    TLevelSettings Level;
    void SetUpFilmFrame();
    void FilmChanged(bool containerChanged);
    void ShowFilmName();
    bool SettlingFilm = false;
    std::string FilmProposed; // the copy's name for mkv

    TFileNameEdit Edit1Text{Edit1}, Edit2Text{Edit2}, Edit3Text{Edit3}, Edit4Text{Edit4};
};

} // namespace sonvexa
