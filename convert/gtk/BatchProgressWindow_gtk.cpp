#include "convert/gtk/BatchProgressWindow_gtk.h"

#include "platform/Text.h"

#include <iostream>

namespace sonvexa
{

namespace
{
constexpr int FailuresHeight = 125;
} // namespace

// Captions are kept letter for letter.
TBatchProgressWindow::TBatchProgressWindow()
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
    Button1.signal_clicked().connect(sigc::mem_fun(*this, &TBatchProgressWindow::Button1Click));

    // A label draws on its parent, so the red background belongs to a box around it.
    Label2Background.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("red"));
    Label2Background.add(Label2);
    Label2Background.set_size_request(410, 30);

    // Below the described controls: one line per failed file, so a failure never needs a click.
    Failures.set_name("Failures");
    Failures.set_editable(false);
    Failures.set_cursor_visible(false);
    Failures.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    FailuresScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    FailuresScroll.set_shadow_type(Gtk::SHADOW_IN);
    FailuresScroll.set_size_request(410, 110);
    FailuresScroll.add(Failures);

    Client.set_size_request(450, 255); // the list below adds its height when it is shown
    Client.put(Label1, 24, 24);
    Client.put(Total, 260, 24);
    Client.put(Label3, 24, 64);
    Client.put(FilesDone, 260, 64);
    Client.put(Button1, 24, 110);
    Client.put(Label2Background, 20, 170);
    Client.put(FailuresScroll, 20, 225);
    add(Client);
    Client.show_all();
    Label2Background.set_visible(false); // an empty label shows no red bar
    FailuresScroll.set_visible(false);   // shown with the first failure
}

void TBatchProgressWindow::PrepareForBatch()
{
    Stopped = false;
    Button1.set_label("Cancel");
    Label3.set_text("Converted files");
    Label2.set_text("");
    Label2Background.set_visible(false);
    Failures.get_buffer()->set_text("");
    FailuresScroll.set_visible(false);
    // Without failures the window ends below the described controls, with no empty half.
    Client.set_size_request(450, 255);
    resize(450, 255);
}

void TBatchProgressWindow::AddFailure(const std::string& line)
{
    Glib::RefPtr<Gtk::TextBuffer> buffer = Failures.get_buffer();
    buffer->insert(buffer->end(), (buffer->size() > 0 ? "\n" : "") + MakeValidUtf8(line));
    if (!FailuresScroll.get_visible())
    {
        Client.set_size_request(450, 255 + FailuresHeight);
        FailuresScroll.set_visible(true);
    }
    // Also on standard error, so that a log of the run (or a file manager's) keeps it.
    std::cerr << "sonvexa: " << line << std::endl;
}

std::vector<std::string> TBatchProgressWindow::FailureLines() const
{
    const std::string text = Failures.get_buffer()->get_text().raw();
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (!text.empty())
    {
        const auto at = text.find('\n', start);
        lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return lines;
}

void TBatchProgressWindow::Button1Click()
{
    Stopped = true;
    Button1.set_label("Stopped");
    Label2.set_text("No start of new threads,running threads will finish");
    Label2Background.set_visible(true);
}

} // namespace sonvexa
