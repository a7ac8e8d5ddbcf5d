/*
 * Builds the array inspection window and refills it each time it is shown: on_show copies Data's
 * size into SizeArray and its lines into the memo before the base show, so Data must be set before
 * the window is shown.
 */
#include "hrtfdesigner/watcharray_gtk.h"

#include "hrtfdesigner/watcharray.h"

namespace sonvexa
{

TForm2::TForm2() : Memo1("Memo1", {}, 800, 480), SizeArray("SizeArray", "SizeArray", "", 100)
{
    set_name("Form2");
    set_title("Form2");
    set_default_size(955, 530);
    // A vertical scroll bar when needed; the lines are as long as they are.
    Memo1.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    Memo1.View.modify_font(Pango::FontDescription("Monospace 9"));
    SetUpButton(Button1, "Button1", "Close");
    Button1.set_size_request(100, 32);
    Layout.put(Memo1, 16, 16);
    Layout.put(SizeArray, 830, 16);
    Layout.put(Button1, 830, 470);
    add(Layout);
    Layout.show_all();
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TForm2::Button1Click));
}

void TForm2::FormShow()
{
    SizeArray.Edit.set_text(std::to_string(Data.size()));
    std::string text;
    const std::vector<std::string> lines = ArrayToLines(Data);
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    Memo1.View.get_buffer()->set_text(text);
}

void TForm2::on_show()
{
    FormShow();
    TForm::on_show();
}

void TForm2::Button1Click()
{
    CloseModal(mrOk);
}

} // namespace sonvexa
