// The encoding and tag options window: the tags of a single file, the mp3 preset, the opus
// bitrate, forcing 44100 Hz and deleting the WAV after encoding. Created once at start-up and
// kept, so its controls keep their values between batches. The batch driver prepares it (Prepare),
// shows it modally and reads it back. GUI thread only.
#pragma once

#include "app/Controls_gtk.h"
#include "app/Mp3TagScherm.h"

namespace sonvexa
{

class TMp3FlacTag : public TForm
{
public:
    TMp3FlacTag();

    // Sets the edits, the enabled states and the ticks as decided for this batch.
    void Prepare(const TOptionsSetup& setup);
    // "&Ok": closes the window with the Ok result.
    void Button1Click();

    Gtk::Fixed Client;
    Gtk::Label Label1, Label2, Label3, Label4;
    Gtk::Entry Edit1, Edit2, Edit3, Edit4;
    TRadioGroup Compression;
    TLabeledEdit OpusEdit;
    Gtk::CheckButton CheckBox2, CheckBox1;
    Gtk::Button Button1;
};

} // namespace sonvexa
