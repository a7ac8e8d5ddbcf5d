// What the DVD window and the media-file window share on screen: a single-column list box whose
// entries keep their own bytes (report text may not be valid UTF-8; the widget shows a valid
// form), a one-line input box, and the end of one extraction run.
//
// Threads: GUI thread only.
// Failure: an exception of a listing or rip handler reaches the program's one exception handler,
// which shows it; the busy flag is cleared on the way out (TBusy). GtkInputQuery answers false when
// the user did not confirm.
// Ownership: the frame owns its widgets and its save dialog; DestroyExtractionLog frees the log
// window whose handle it is given.
#pragma once

#include "gui/Controls_gtk.h"
#include "gui/Dialogs.h"
#include "commands/LogTarget.h"

#include <gtkmm.h>

#include <string>
#include <vector>

namespace sonvexa
{

class TListBox : public Gtk::ScrolledWindow
{
public:
    explicit TListBox(const std::string& name);

    void SetItems(const std::vector<std::string>& items);
    const std::vector<std::string>& Items() const { return Entries; }
    int ItemIndex() const; // -1 when nothing is selected
    void SetItemIndex(int index);

    Gtk::TreeView View;

private:
    struct TColumns : Gtk::TreeModelColumnRecord
    {
        TColumns() { add(Text); }
        Gtk::TreeModelColumn<Glib::ustring> Text;
    };
    TColumns Columns;
    Glib::RefPtr<Gtk::ListStore> Store;
    std::vector<std::string> Entries;
};

// The frame both extraction windows share: each showing lists the source from the main loop once
// the window is up (and its modal loop runs), so the listing can end the showing and the window
// draws while the tool works; a window shown again after a failed start keeps its list.
class TListingFrame : public TForm
{
public:
    ~TListingFrame() override { PendingShow.disconnect(); }

    // Every showing: lists the source's audio tracks.
    virtual void FormShow() = 0;
    // Cancel.
    void Button2Click();

    // The same layout in both windows: a caption, the list, the rip button and Cancel.
    Gtk::Fixed Layout;
    Gtk::Label Label1;
    TListBox ListBox1;
    Gtk::Button Button1, Button2;
    TSaveDialog SaveDialog1;

protected:
    // The window `name` of width x height, its buttons `buttonsTop` from the top, Cancel
    // `cancelHeight` high; Button2 closes it (Cancel). The rip button is the caller's.
    TListingFrame(const std::string& name, int width, int height, int buttonsTop, int cancelHeight);
    void on_show() override;
    // The rip button's first steps: nothing while busy; without a selection, `nothingSelected` is
    // said. True with the selected entry.
    bool SelectedEntry(const std::string& nothingSelected, std::string& entry);

    // Sets a flag for a scope and clears it when the scope ends, also by an exception.
    struct TBusy
    {
        explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
        ~TBusy() { Flag = false; }
        bool& Flag;
    };
    bool Busy = false;           // listing or ripping: the buttons wait
    bool KeepListOnShow = false; // shown again after a failed start: no new listing

private:
    sigc::connection PendingShow;
};

// A modal box with a prompt and one edit preset with `text`: true and the entered text when the
// user confirmed, false otherwise.
bool GtkInputQuery(const std::string& title, const std::string& prompt, std::string& text);

// Closes and frees an extraction's log window, processing events until it is gone.
void DestroyExtractionLog(const TLogHandle& log);

} // namespace sonvexa
