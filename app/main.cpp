// The desktop program's entry.
#include "app/hoofdscherm_gtk.h"

#include <gtk/gtk.h>
#include <iostream>

int main(int argc, char* argv[])
{
    // gtk_init would end the program with a terse warning when there is no display; say why.
    if (!gtk_init_check(&argc, &argv))
    {
        std::cerr << "sonvexa: cannot open an X display (DISPLAY is not set or not reachable).\n"
                     "Start it in a graphical session, or under Xvfb: xvfb-run -a sonvexa\n";
        return 1;
    }
    Gtk::Main kit(argc, argv);
    Glib::set_application_name("Sonvexa");
    sonvexa::TForm1 window;
    Gtk::Main::run(window);
    return 0;
}
