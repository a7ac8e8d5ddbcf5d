// The desktop program's entry.
#include "SonvexaVersion.h"
#include "app/Application_gtk.h"

#include <cstring>
#include <gtk/gtk.h>
#include <iostream>

namespace
{

// --version and --help are answered before the toolkit starts, so they need no display. The
// start-up options' values are skipped: "-f --help" is a format, not a request for help.
const char* InformationRequest(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-m") == 0 || std::strcmp(arg, "-s") == 0 ||
            std::strcmp(arg, "-r") == 0)
            ++i;
        else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-h") == 0 ||
                 std::strcmp(arg, "--help") == 0)
            return arg;
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const char* request = InformationRequest(argc, argv))
    {
        if (std::strcmp(request, "--version") == 0)
            std::cout << "sonvexa " << sonvexa::SonvexaVersion << "\n";
        else
            std::cout << "Usage: sonvexa [-f wav|mp3|opus|flac] [-m N] [-s FILE.sofa] [-r FILE.hrtf]\n"
                         "               [--described-road] [--accept-short] [--] [FILE...]\n"
                         "  FILE...             files to convert for headphones: the save dialog\n"
                         "                      comes at once, without the open dialog\n"
                         "  -f, --format=TYPE   output type the save dialog proposes (default flac)\n"
                         "  -m, --multi=N       conversions at once, 1 to 8 (default: processors - 2)\n"
                         "  -s, --sofa=FILE     SOFA file for the sofalizer (default ~/default.sofa)\n"
                         "  -r, --hrtf=FILE     HRTF parameter set (default ~/default.hrtf)\n"
                         "  --described-road    convert stage after stage through temporary files\n"
                         "                      (slower, needs much temporary space; same results)\n"
                         "  --accept-short      keep the result of a source that ends well before\n"
                         "                      the length it announces (cut short or damaged)\n"
                         "  --version           print the version and stop\n"
                         "  -h, --help          this text\n";
        return 0;
    }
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
    // The installed icon (share/icons/hicolor/*/apps/sonvexa.*) for every window of the program.
    Gtk::Window::set_default_icon_name("sonvexa");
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
