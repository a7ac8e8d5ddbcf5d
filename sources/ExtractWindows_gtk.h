// What the DVD window and the media-file window share on screen: a single-column list box whose
// entries keep their own bytes (report text may not be valid UTF-8; the widget shows a valid
// form), a one-line input box, and the end of one extraction run. GUI thread only.
#pragma once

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

// A modal box with a prompt and one edit preset with `text`: true and the entered text when the
// user confirmed, false otherwise.
bool GtkInputQuery(const std::string& title, const std::string& prompt, std::string& text);

// Closes and frees an extraction's log window, processing events until it is gone.
void DestroyExtractionLog(const TLogWindow& log);

} // namespace sonvexa
