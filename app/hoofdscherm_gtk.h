// The main window. For now a placeholder window with the program's caption.
#pragma once

#include <gtkmm.h>

namespace sonvexa
{

class TForm1 : public Gtk::Window
{
public:
    TForm1();
};

} // namespace sonvexa
