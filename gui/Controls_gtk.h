// Small building blocks shared by the windows: a form that can be shown modally with a result, a
// radio group, an edit with its label above it, a memo, a file-name edit that keeps its bytes.
// Every control carries the name it has in the window (set_name: "Button2", "Edit3", ...), so tests
// and screenshots find it.
//
// Threads: GUI thread only.
// Failure: nothing here throws of its own; FindNamed answers null when no widget has the name.
// Ownership: each control owns its child widgets; a TFileNameEdit refers to an entry its window
// owns and must not outlive it; FindNamed lends a widget that its window keeps owning.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class TForm : public Gtk::Window
{
public:
    // Shows the window modally and runs a nested loop until CloseModal or the title-bar button
    // (mrCancel) ends it; the window is hidden again and the result returned.
    virtual int ShowModal();
    // Ends a modal showing with `result` (hides a window that is not shown modally).
    void CloseModal(int result);
    bool IsModalShowing() const { return Loop && Loop->is_running(); }

    int ModalResult = mrNone;

protected:
    // Closing with the title-bar button hides the window; a modal showing ends with mrCancel.
    bool on_delete_event(GdkEventAny* event) override;

private:
    Glib::RefPtr<Glib::MainLoop> Loop;
};

// A framed column of radio buttons with a caption; ItemIndex -1 when none is selected.
class TRadioGroup : public Gtk::Frame
{
public:
    TRadioGroup(const std::string& name, const std::string& caption, const std::vector<std::string>& items);
    int ItemIndex() const;
    void SetItemIndex(int index);
    Gtk::RadioButton& Item(int index) { return *Items[static_cast<std::size_t>(index)]; }

    Gtk::VBox Column;

private:
    Gtk::RadioButton::Group Group;
    std::vector<std::unique_ptr<Gtk::RadioButton>> Items;
};

// An edit with a label above it. The entry carries the control's name, the label name + "Label".
class TLabeledEdit : public Gtk::VBox
{
public:
    TLabeledEdit(const std::string& name, const std::string& label, const std::string& text, int width);
    Gtk::Label EditLabel;
    Gtk::Entry Edit;
};

// A multi-line text in a scrolled frame; the text view carries the control's name.
class TMemo : public Gtk::ScrolledWindow
{
public:
    TMemo(const std::string& name, const std::vector<std::string>& lines, int width, int height);
    std::vector<std::string> Lines() const;
    Gtk::TextView View;
};

// An edit that shows a file name. File names are bytes and may not be valid UTF-8: the edit shows
// a valid form, and Get gives the original bytes back as long as the user did not change the text.
class TFileNameEdit
{
public:
    explicit TFileNameEdit(Gtk::Entry& edit) : Edit(edit) {}
    void Set(const std::string& fileName);
    std::string Get() const;

private:
    Gtk::Entry& Edit;
    std::string Bytes;
};

// A button with a caption and a name.
void SetUpButton(Gtk::Button& button, const std::string& name, const std::string& caption);

// A hint text that is set on the control but not shown (hints are off in these windows).
void SetHiddenHint(Gtk::Widget& widget, const std::string& hint);

// The hint text set on a control (shown or not).
std::string HintOf(const Gtk::Widget& widget);

// First widget named `name` inside `root` (root included), depth first; null when none.
Gtk::Widget* FindNamed(Gtk::Widget& root, const std::string& name);

} // namespace sonvexa
