// The window tests' entry: the toolkit is initialised once for the whole program, before any test.
#include "app/Application_gtk.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <iostream>

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv))
    {
        std::cerr << "window tests need an X display: run them under xvfb-run\n";
        return 1;
    }
    Gtk::Main kit(argc, argv);
    sonvexa::test::ResetScripted();
    sonvexa::InstallExceptionHandler();
    return RUN_ALL_TESTS();
}
