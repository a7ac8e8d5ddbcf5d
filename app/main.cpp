// The desktop program's entry.
#include "app/Application_gtk.h"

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
    sonvexa::SetDialogs(std::make_shared<sonvexa::TGtkDialogs>());
    sonvexa::InstallExceptionHandler();
    // The toolkit has taken its own arguments out; the rest are ours.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto app = sonvexa::CreateApplication(args);
    if (app->Form1->ClosedAtStart)
        return 0; // no ffmpeg beside the program: end at once, without a message
    app->Form1->show();
    // Not run(window): gtkmm ends such a loop whenever the window is hidden, and the main window
    // hides itself during every conversion and extraction. Closing it quits the loop instead.
    Gtk::Main::run();
    return 0;
}
