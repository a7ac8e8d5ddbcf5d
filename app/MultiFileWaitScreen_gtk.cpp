#include "app/MultiFileWaitScreen_gtk.h"

namespace sonvexa
{

// Captions are kept letter for letter.
TWaitScreen::TWaitScreen()
    : Label1("Total files to convert"), Total("100"), Label3("Converted files"), FilesDone("000"), Label2("")
{
    set_name("WaitScreen");
    set_title("Sonvexa Wait Screen");
    set_default_size(450, 255);

    Label1.set_name("Label1");
    Total.set_name("Total");
    Label3.set_name("Label3");
    FilesDone.set_name("FilesDone");
    Label2.set_name("Label2");
    SetUpButton(Button1, "Button1", "Cancel");
    Button1.set_size_request(120, 36);
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TWaitScreen::Button1Click));

    // A label draws on its parent, so the red background belongs to a box around it.
    Label2Background.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("red"));
    Label2Background.add(Label2);
    Label2Background.set_size_request(410, 30);

    Client.set_size_request(450, 255);
    Client.put(Label1, 24, 24);
    Client.put(Total, 260, 24);
    Client.put(Label3, 24, 64);
    Client.put(FilesDone, 260, 64);
    Client.put(Button1, 24, 110);
    Client.put(Label2Background, 20, 170);
    add(Client);
    Client.show_all();
    Label2Background.set_visible(false); // an empty label shows no red bar
}

void TWaitScreen::PrepareForBatch()
{
    Stopped = false;
    Button1.set_label("Cancel");
    Label3.set_text("Converted files");
    Label2.set_text("");
    Label2Background.set_visible(false);
}

void TWaitScreen::Button1Click()
{
    Stopped = true;
    Button1.set_label("Stopped");
    Label2.set_text("No start of new threads,running threads will finish");
    Label2Background.set_visible(true);
}

} // namespace sonvexa
