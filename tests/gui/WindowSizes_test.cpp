// Every window of the program fits a 1280x800 screen with room for its title bar, checked on the
// screenshot each case writes (<build>/screenshots/fits_<window>.png), and a window placed by the
// program lies on the display.
#include "app/Application_gtk.h"
#include "app/MainWindow_gtk.h"
#include "convert/gtk/BatchProgressWindow_gtk.h"
#include "convert/gtk/EncodingOptionsWindow_gtk.h"
#include "gui/LogWindow_gtk.h"
#include "hrtfdesigner/gtk/CurveWindow_gtk.h"
#include "hrtfdesigner/gtk/DesignerWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "sources/gtk/DvdWindow_gtk.h"
#include "sources/gtk/MediaFileWindow_gtk.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace sonvexa
{
namespace
{

// The smallest screen the program is laid out for, and a title bar above each window.
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 800;
constexpr int FrameAllowance = 30;

struct TWindowCase
{
    const char* Name;
    // Shows the window to check (as the program shows it) and returns it.
    std::function<Gtk::Window&(TApplication&)> Open;
};

Gtk::Window& RipLog(TApplication&)
{
    // A rip's log window with everything it can show: the task, lines, the bar, Break.
    const TLogHandle log = CreateLogWindow("Read audio stream", false);
    TLogWindow* window = LogWindowOf(log);
    window->ShowTask(
        "Ripping title 12, audio stream 137 (dts) of the DVD at /media/cdrom/VIDEO_TS/with/a/long/"
        "path\ninto /home/user/Music/A long name of the film that was ripped.dts");
    for (int i = 0; i < 150; ++i)
        window->WMAddLine(std::make_unique<TMyMessage>("A: " + std::to_string(i) + ".0 (0" +
                                                       std::to_string(i) + ".0) of 95.2 (01:35.2)"));
    window->ShowProgress(0.4, "38.0 of 95.2 s (39%)");
    return *window;
}

Gtk::Window& Curves(TApplication& app)
{
    app.HRTFForm->show();
    app.HRTFForm->ShowCurvesClick();
    return *app.HRTFForm->CurveForm;
}

const TWindowCase WindowCases[] = {
    {"Form1", [](TApplication& app) -> Gtk::Window& { return *app.Form1; }},
    {"HRTFForm", [](TApplication& app) -> Gtk::Window& { return *app.HRTFForm; }},
    {"CurveForm", Curves},
    {"DVDRipgetinfo",
     [](TApplication& app) -> Gtk::Window&
     {
         // A folder without a DVD: the window says so and stays open.
         static test::TScratchDir noDvd;
         DVDDevice = noDvd.Dir;
         return *app.DVDRipgetinfo;
     }},
    {"Mp3FlacTag", [](TApplication& app) -> Gtk::Window& { return *app.Mp3FlacTag; }},
    {"WaitScreen",
     [](TApplication& app) -> Gtk::Window&
     {
         app.WaitScreen->PrepareForBatch();
         for (int i = 0; i < 8; ++i)
             app.WaitScreen->AddFailure("file" + std::to_string(i) +
                                        ".flac: a file could not be created (The folder /home/user/out/ does "
                                        "not exist (any more))");
         return *app.WaitScreen;
     }},
    {"WaitScreenWithoutFailures",
     [](TApplication& app) -> Gtk::Window&
     {
         app.WaitScreen->PrepareForBatch();
         return *app.WaitScreen;
     }},
    {"MediaFileGetInfo",
     [](TApplication& app) -> Gtk::Window&
     {
         static test::TScratchDir media;
         const std::string file = media.File("film.mka");
         if (!FileExists(file))
             test::MakeTone(file, 6, 48000, 1.0, "Film");
         app.MediaFileGetInfo->MediaFileName = file;
         return *app.MediaFileGetInfo;
     }},
    {"RipLogWindow", RipLog},
};

// The bottom of the lowest visible control (not a container) inside the window, in window pixels.
int LowestControlBottom(Gtk::Window& window)
{
    int lowest = 0;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget)
    {
        if (!widget.get_visible())
            return;
        auto* container = dynamic_cast<Gtk::Container*>(&widget);
        const bool leaf = !container || dynamic_cast<Gtk::Button*>(&widget) ||
                          dynamic_cast<Gtk::ScrolledWindow*>(&widget) || dynamic_cast<Gtk::Entry*>(&widget);
        if (leaf)
        {
            int x = 0, y = 0;
            if (widget.translate_coordinates(window, 0, 0, x, y))
                lowest = std::max(lowest, y + widget.get_allocation().get_height());
            return;
        }
        for (Gtk::Widget* child : container->get_children())
            visit(*child);
    };
    if (Gtk::Widget* child = window.get_child())
        visit(*child);
    return lowest;
}

class WindowSizes : public ::testing::TestWithParam<TWindowCase>
{
protected:
    void SetUp() override
    {
        test::ResetScripted();
        Home = std::make_unique<test::THomeDir>(Dir.Dir);
        App = CreateApplication({});
        ASSERT_FALSE(App->Form1->ClosedAtStart);
    }
    void TearDown() override
    {
        DVDDevice.clear();
        App.reset();
        test::PumpFor(50);
    }
    test::TScratchDir Dir;
    std::unique_ptr<test::THomeDir> Home;
    std::unique_ptr<TApplication> App;
};

TEST_P(WindowSizes, FitsA1280By800Screen)
{
    const TWindowCase& c = GetParam();
    Gtk::Window& window = c.Open(*App);
    const std::string shot = test::SaveScreenshot(window, std::string("fits_") + c.Name);
    ASSERT_FALSE(shot.empty());
    int width = 0, height = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(shot.c_str(), &width, &height), nullptr) << shot;
    EXPECT_LE(width, ScreenWidth) << shot;
    EXPECT_LE(height, ScreenHeight - FrameAllowance) << shot;
    // No empty half: the window ends within a margin below its lowest control shown (the progress
    // window keeps the place of its Cancel message below its button).
    const int lowest = LowestControlBottom(window);
    EXPECT_LE(height - lowest, 120) << shot << ": " << height - lowest << " empty pixels at the bottom";
    // Where the program put it: on the screen (the display's own), also at its bottom right.
    const Glib::RefPtr<Gdk::Screen> screen = window.get_screen();
    int left = 0, top = 0, w = 0, h = 0;
    ASSERT_TRUE(test::ScreenRectOf(window, left, top, w, h));
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(left + width, screen->get_width()) << "left " << left;
    EXPECT_LE(top + height, screen->get_height()) << "top " << top;
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowSizes, ::testing::ValuesIn(WindowCases),
                         [](const ::testing::TestParamInfo<TWindowCase>& p)
                         { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
