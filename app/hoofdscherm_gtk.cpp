/*
 * Gives the main window only its object name, caption and default size.
 */
#include "app/hoofdscherm_gtk.h"

namespace sonvexa
{

TForm1::TForm1()
{
    set_name("Form1");
    set_title("Sonvexa 3.5 (Multi File Selection)");
    set_default_size(877, 596);
}

} // namespace sonvexa
