// The window tests' entry: the toolkit is initialised once for the whole program, before any test.
#include "app/Application_gtk.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    // The file chooser records recently used files; keep that out of the user's own data.
    const sonvexa::test::TScratchDir data;
    ::setenv("XDG_DATA_HOME", data.Dir.c_str(), 1);
    // Remembered choices (the level frame's) go there too, not into the user's own configuration.
    ::setenv("XDG_CONFIG_HOME", data.Dir.c_str(), 1);
    if (!gtk_init_check(&argc, &argv))
    {
        std::cerr << "window tests need an X display: run them under xvfb-run\n";
        return 1;
    }
    Gtk::Main kit(argc, argv);
    sonvexa::test::ResetScripted();
    sonvexa::InstallExceptionHandler();
    const int result = RUN_ALL_TESTS();
    return result;
}
