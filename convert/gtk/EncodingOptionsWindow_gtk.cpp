#include "convert/gtk/EncodingOptionsWindow_gtk.h"

namespace sonvexa
{

namespace
{
void SetUpLabel(Gtk::Label& label, const char* name, const char* caption)
{
    label.set_name(name);
    label.set_text(caption);
}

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
      CheckBox1("Force samplingfrequency to 44100 Hz")
{
    set_name("Mp3FlacTag");
    set_title("Mp3/FLAC");
    set_default_size(516, 669);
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

    Client.set_size_request(516, 669);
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
    add(Client);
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

TTagTexts TEncodingOptionsWindow::Tags() const
{
    return {Edit1Text.Get(), Edit2Text.Get(), Edit3Text.Get(), Edit4Text.Get()};
}

void TEncodingOptionsWindow::Button1Click()
{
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
    const int result = TForm::ShowModal();
    if (result != mrOk)
    {
        Edit1Text.Set(tags.Artist);
        Edit2Text.Set(tags.Title);
        Edit3Text.Set(tags.Album);
        Edit4Text.Set(tags.Year);
        Compression.SetItemIndex(preset);
        OpusEdit.Edit.set_text(bitrate);
        CheckBox1.set_active(check1);
        CheckBox2.set_active(check2);
    }
    return result;
}

} // namespace sonvexa
