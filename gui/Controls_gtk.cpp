/*
 * GTK versions of the shared controls: modal showing through a nested main loop, a radio group, a
 * labelled edit, a memo that joins and splits lines, a file-name edit that keeps the original
 * bytes, hints stored as widget data, and a depth-first search by name. ShowModal owns the loop
 * that CloseModal and the title-bar button end. When no loop is running, CloseModal only hides the
 * window.
 */
#include "gui/Controls_gtk.h"

#include "platform/Text.h"

namespace sonvexa
{

namespace
{
// Hints are kept as widget data, so a hint can be set without switching tooltips on.
const char* const HintKey = "sonvexa-hint";
} // namespace

int TForm::ShowModal()
{
    // Resetting first means a showing ended by some other path than CloseModal still reports
    // mrNone rather than the previous result.
    ModalResult = mrNone;
    set_modal(true);
    show();
    present();
    Loop = Glib::MainLoop::create();
    // Blocks here, still dispatching events, until CloseModal calls quit on this loop.
    Loop->run();
    // Dropping the loop makes IsModalShowing false, so a later CloseModal hides the window instead
    // of quitting a finished loop.
    Loop.reset();
    set_modal(false);
    hide();
    return ModalResult;
}

void TForm::CloseModal(int result)
{
    ModalResult = result;
    if (IsModalShowing())
        Loop->quit();
    else
        hide();
}

bool TForm::on_delete_event(GdkEventAny*)
{
    CloseModal(mrCancel);
    // Returning true stops GTK's default close handling; CloseModal has already either ended the
    // loop (ShowModal then hides) or hidden the window.
    return true;
}

TRadioGroup::TRadioGroup(const std::string& name, const std::string& caption,
                         const std::vector<std::string>& items)
    : Column(true, 0)
{
    set_name(name);
    set_label(caption);
    for (const std::string& text : items)
    {
        // Every button joins the same Group, so activating one deactivates the others.
        Items.push_back(std::make_unique<Gtk::RadioButton>(Group, text));
        Column.pack_start(*Items.back(), Gtk::PACK_EXPAND_WIDGET);
    }
    Column.set_border_width(4);
    add(Column);
}

int TRadioGroup::ItemIndex() const
{
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->get_active())
            return static_cast<int>(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(Items.size()))
        Items[static_cast<std::size_t>(index)]->set_active(true);
}

TLabeledEdit::TLabeledEdit(const std::string& name, const std::string& label, const std::string& text,
                           int width)
    : Gtk::VBox(false, 2), EditLabel(label)
{
    EditLabel.set_name(name + "Label");
    EditLabel.set_alignment(0.0f, 0.5f);
    Edit.set_name(name);
    Edit.set_text(text);
    Edit.set_size_request(width, -1);
    pack_start(EditLabel, Gtk::PACK_SHRINK);
    pack_start(Edit, Gtk::PACK_SHRINK);
}

TMemo::TMemo(const std::string& name, const std::vector<std::string>& lines, int width, int height)
{
    View.set_name(name);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    View.get_buffer()->set_text(text);
    View.set_wrap_mode(Gtk::WRAP_NONE);
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    set_shadow_type(Gtk::SHADOW_IN);
    set_size_request(width, height);
    add(View);
}

std::vector<std::string> TMemo::Lines() const
{
    const std::string text = View.get_buffer()->get_text().raw();
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (true)
    {
        const auto at = text.find('\n', start);
        // Text after the last newline is always pushed, so "" gives {""} and "a\n" gives {"a",
        // ""}.
        lines.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return lines;
        start = at + 1;
    }
}

void TFileNameEdit::Set(const std::string& fileName)
{
    Bytes = fileName;
    Edit.set_text(MakeValidUtf8(fileName));
}

std::string TFileNameEdit::Get() const
{
    const std::string shown = Edit.get_text().raw();
    // The original bytes come back only while the shown text still equals their valid UTF-8 form;
    // after any edit the shown text wins.
    return shown == MakeValidUtf8(Bytes) ? Bytes : shown;
}

void SetUpButton(Gtk::Button& button, const std::string& name, const std::string& caption)
{
    button.set_name(name);
    button.set_label(caption);
}

void SetHiddenHint(Gtk::Widget& widget, const std::string& hint)
{
    // The widget owns the g_strdup copy, and g_free releases it when the hint is replaced or the
    // widget goes away.
    widget.set_data(HintKey, g_strdup(hint.c_str()), g_free);
}

std::string HintOf(const Gtk::Widget& widget)
{
    // get_data is not const, hence the cast. A stored hint takes precedence over the tooltip.
    const char* hint = static_cast<const char*>(const_cast<Gtk::Widget&>(widget).get_data(HintKey));
    if (hint)
        return hint;
    const Glib::ustring tooltip = widget.get_tooltip_text();
    return tooltip.raw();
}

Gtk::Widget* FindNamed(Gtk::Widget& root, const std::string& name)
{
    if (root.get_name() == name)
        return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    {
        // Notebook pages and every other child, shown or not.
        std::vector<Gtk::Widget*> children = container->get_children();
        // The Bin child is added only when get_children gave nothing, so it is never visited
        // twice.
        if (auto* bin = dynamic_cast<Gtk::Bin*>(&root))
            if (bin->get_child() && children.empty())
                children.push_back(bin->get_child());
        // A frame's label widget is searched as well, after the other children.
        if (auto* frame = dynamic_cast<Gtk::Frame*>(&root))
            if (frame->get_label_widget())
                children.push_back(frame->get_label_widget());
        for (Gtk::Widget* child : children)
            if (Gtk::Widget* found = FindNamed(*child, name))
                return found;
    }
    return nullptr;
}

} // namespace sonvexa
