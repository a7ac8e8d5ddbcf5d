// Stand-ins for the windows that are built elsewhere (the HRTF designer, the DVD window, the
// array window and the media-file window): each is created at start-up in its place, carries its
// object name and caption, and can be shown modally, so the main window's buttons already work.
// GUI thread only.
#pragma once

#include "app/Controls_gtk.h"
#include "app/Dialogs.h"

namespace sonvexa
{

class TPlaceholderForm : public TForm
{
public:
    TPlaceholderForm(const std::string& objectName, const std::string& caption);

    TSaveDialog SaveDialog1; // the designer's save dialog (its file is loaded after result 99)
    std::string FileName;    // the media file handed to the media-file window

private:
    Gtk::Label Note;
};

} // namespace sonvexa
