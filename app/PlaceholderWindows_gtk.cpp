#include "app/PlaceholderWindows_gtk.h"

namespace sonvexa
{

TPlaceholderForm::TPlaceholderForm(const std::string& objectName, const std::string& caption)
{
    set_name(objectName);
    set_title(caption);
    set_default_size(400, 200);
    Note.set_name("Note");
    add(Note);
    Note.show();
}

} // namespace sonvexa
