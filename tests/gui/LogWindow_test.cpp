// The log window with real widgets: the line cap, the running indicator, Break, closing, and posts
// from worker threads reaching the window on the GUI thread in order.
#include "gui/JobHost_gtk.h"
#include "gui/LogWindow_gtk.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace sonvexa
{
namespace
{

using test::PumpUntil;

// Posts drain through the dispatcher; wait until the window shows `count` items.
bool WaitForItems(TLogWindow& window, std::size_t count)
{
    return PumpUntil([&] { return window.Items().size() == count; }, 5000);
}

class LogWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Handle = CreateLogWindow();
        Window = LogWindowOf(Handle);
        ASSERT_NE(Window, nullptr);
    }
    void TearDown() override { CloseLogWindow(Handle, 1, 10); }

    TLogHandle Handle;
    TLogWindow* Window = nullptr;
};

TEST_F(LogWindow, OpensMinimisedWithItsControls)
{
    EXPECT_EQ(Window->get_title(), "infoRegel");
    EXPECT_EQ(Window->get_name(), "infoRegel");
    EXPECT_EQ(Window->Button1.get_label(), "Break");
    EXPECT_EQ(Window->Stdout.get_name(), "Stdout");
    EXPECT_TRUE(Window->get_visible());
    test::PumpFor(100);
    // Without a window manager nothing iconifies, so the request is checked: the window was mapped
    // asking the window manager for the iconic state.
    EXPECT_TRUE(test::AskedForIconicState(*Window)) << "the log window did not open minimised";
    EXPECT_TRUE(LogWindowExists(Window->WindowId));
    EXPECT_FALSE(Handle->BreakPressed());
}

TEST_F(LogWindow, KeepsTheLast101Lines)
{
    for (int i = 0; i < 150; ++i)
        PostAddLine(Handle, "line " + std::to_string(i));
    ASSERT_TRUE(WaitForItems(*Window, 101));
    PumpUntil([] { return false; }, 50);
    const auto items = Window->Items();
    ASSERT_EQ(items.size(), 101u);
    EXPECT_EQ(items.front(), "line 49");
    EXPECT_EQ(items.back(), "line 149");
}

TEST_F(LogWindow, IndicatorAppearsOnTheFourthSilentTickAndMoves)
{
    PostAddLine(Handle, "output");
    ASSERT_TRUE(WaitForItems(*Window, 1));
    // The real timer is running too; drive the ticks by hand from a known state.
    Window->IdleTicks = 0;
    const std::vector<std::vector<std::string>> expected = {
        {"output"},
        {"output"},
        {"output"},
        {"output", "Running--------------"},
        {"output", "-------Running-------"},
        {"output", "--------------Running"},
        {"output", "Running--------------"},
        {"output", "-------Running-------"},
    };
    for (std::size_t tick = 0; tick < expected.size(); ++tick)
    {
        Window->Timer1Timer();
        EXPECT_EQ(Window->Items(), expected[tick]) << "tick " << tick + 1;
    }
    for (const std::string& text : Window->Items())
    {
        if (text != "output")
        {
            EXPECT_EQ(text.size(), 21u);
        }
    }

    // A new line replaces the indicator.
    Window->WMAddLine(std::make_unique<TMyMessage>("next"));
    EXPECT_EQ(Window->Items(), (std::vector<std::string>{"output", "next"}));
    EXPECT_EQ(Window->RunningPhase, 0);
    EXPECT_EQ(Window->IdleTicks, 0);
}

// A stage's "N%" lines count up in one line; the next stage (a caption, or a count that starts
// lower) gets a line of its own, and other output is never replaced.
TEST_F(LogWindow, ProgressOfAStageIsOneLineThatCountsUp)
{
    const auto add = [this](const std::string& text)
    { Window->WMAddLine(std::make_unique<TMyMessage>(text)); };
    add("Start time 12:00:00");
    for (int percent = 0; percent <= 100; ++percent)
        add(std::to_string(percent) + "%");
    EXPECT_EQ(Window->Items(), (std::vector<std::string>{"Start time 12:00:00", "100%"}));

    // The running indicator between two progress lines goes, and the count goes on in its line.
    Window->WMCaption(std::make_unique<TMyMessage>("Convert float to wav file x.wav"));
    add("0%");
    add("40%");
    Window->IdleTicks = 3;
    Window->Timer1Timer();
    ASSERT_EQ(Window->Items().back(), "Running--------------");
    add("41%");
    // A stage without a caption of its own starts again from a lower count.
    add("100%");
    add("0%");
    add("7%");
    add("size=    1024kB time=00:00:01");
    add("8%");
    add("9%");
    EXPECT_EQ(Window->Items(), (std::vector<std::string>{"Start time 12:00:00", "100%", "100%", "7%",
                                                         "size=    1024kB time=00:00:01", "9%"}));
    // Lines that only look alike are output like any other.
    add("9%%");
    add("101%");
    add("-5%");
    EXPECT_EQ(Window->Items().size(), 9u);
    Window->WMClear();
    add("50%");
    add("60%");
    EXPECT_EQ(Window->Items(), (std::vector<std::string>{"60%"}));
}

TEST_F(LogWindow, ClearDuringIndicatorWaitsFourMoreTicks)
{
    Window->WMAddLine(std::make_unique<TMyMessage>("a"));
    Window->IdleTicks = 3;
    Window->Timer1Timer();
    ASSERT_EQ(Window->Items().back(), "Running--------------");
    Window->WMClear();
    EXPECT_TRUE(Window->Items().empty());
    EXPECT_EQ(Window->RunningPhase, 0);
    Window->IdleTicks = 0;
    for (int tick = 0; tick < 3; ++tick)
        Window->Timer1Timer();
    EXPECT_TRUE(Window->Items().empty());
    Window->Timer1Timer();
    EXPECT_EQ(Window->Items(), (std::vector<std::string>{"Running--------------"}));
}

TEST_F(LogWindow, RealTimerShowsTheIndicatorAfterAboutTwoSeconds)
{
    PostAddLine(Handle, "x");
    ASSERT_TRUE(WaitForItems(*Window, 1));
    // 4 ticks of 500 ms after the line: between 1.5 and 2 s; allow a slow machine.
    EXPECT_TRUE(PumpUntil([&] { return Window->Items().size() == 2; }, 6000));
    EXPECT_EQ(Window->Items().back(), "Running--------------");
}

TEST_F(LogWindow, CaptionAndInvalidUtf8AreShownSafely)
{
    PostCaption(Handle, "Step one");
    PostAddLine(Handle, std::string("bad \xff\xfe bytes"));
    ASSERT_TRUE(WaitForItems(*Window, 1));
    EXPECT_EQ(Window->get_title(), "Step one");
    EXPECT_EQ(Window->Items().front(), "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

TEST_F(LogWindow, ErrorMessageShowsABoxTitledError)
{
    std::vector<std::pair<std::string, std::string>> boxes;
    const auto saved = TLogWindow::ShowErrorBox;
    TLogWindow::ShowErrorBox = [&](const std::string& text, const std::string& title)
    { boxes.emplace_back(text, title); };
    PostError(Handle, "");
    PostError(Handle, "Cant find DVD player");
    PumpUntil([&] { return boxes.size() == 2; }, 5000);
    TLogWindow::ShowErrorBox = saved;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::make_pair(std::string(), std::string("Error")));
    EXPECT_EQ(boxes[1].first, "Cant find DVD player");
}

TEST_F(LogWindow, BreakIsSeenThroughTheHandleAndOutlivesTheWindow)
{
    EXPECT_FALSE(Handle->BreakPressed());
    Window->Button1.clicked();
    EXPECT_TRUE(Handle->BreakPressed());
    const int id = Window->WindowId;
    // Closing by hand (the title-bar button) frees the window.
    test::SendDelete(*Window);
    EXPECT_FALSE(LogWindowExists(id));
    EXPECT_FALSE(Handle->Exists());
    EXPECT_TRUE(Handle->BreakPressed());
    // Later posts are dropped; the close helper returns at once.
    EXPECT_FALSE(Handle->Post(WM_ADDLINE, "late"));
    PostAddLine(Handle, "late");
    test::PumpFor(50);
    CloseLogWindow(Handle);
    Window = nullptr;
}

// A job's log window is shown under a caption of the program's from the start, never under the
// form's own name "infoRegel" until the job's first step names itself.
TEST(JobLogWindow, IsShownUnderACaptionOfTheProgram)
{
    TGtkJobHost host;
    const TLogHandle handle = host.CreateLogWindow();
    TLogWindow* window = LogWindowOf(handle);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->get_visible());
    EXPECT_EQ(window->get_title(), "Sonvexa: conversion starting");
    EXPECT_EQ(window->get_name(), "infoRegel");
    host.CloseLogWindow(handle);
}

TEST(LogWindowIds, AreCountedOnAndClosedWindowsAreGone)
{
    const int first = NextWindowId;
    TLogHandle a = CreateLogWindow();
    TLogHandle b = CreateLogWindow();
    ASSERT_NE(LogWindowOf(a), nullptr);
    EXPECT_EQ(LogWindowOf(a)->WindowId, first);
    EXPECT_EQ(LogWindowOf(b)->WindowId, first + 1);
    EXPECT_EQ(NextWindowId, first + 2);
    CloseLogWindow(a, 1, 10);
    EXPECT_FALSE(LogWindowExists(first));
    EXPECT_TRUE(LogWindowExists(first + 1));
    CloseLogWindow(b, 1, 10);
    EXPECT_FALSE(LogWindowExists(first + 1));
}

TEST(LogWindowThreads, PostsFromWorkersArriveInOrderAndSynchronizeRunsOnTheGuiThread)
{
    TGtkJobHost host;
    TLogHandle window = host.CreateLogWindow();
    const std::thread::id gui = std::this_thread::get_id();
    bool ranOnGui = false;
    std::thread worker(
        [&]
        {
            PostClear(window);
            PostCaption(window, "worker");
            for (int i = 0; i < 30; ++i)
                PostAddLine(window, std::to_string(i));
            host.Synchronize([&] { ranOnGui = std::this_thread::get_id() == gui; });
        });
    // The worker waits in Synchronize until the GUI thread runs the call.
    ASSERT_TRUE(PumpUntil([&] { return ranOnGui; }, 5000));
    worker.join();
    TLogWindow* shown = LogWindowOf(window);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(WaitForItems(*shown, 30));
    const auto items = shown->Items();
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(items[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(shown->get_title(), "worker");

    // An exception of the call reaches the worker.
    bool caught = false;
    std::thread failing(
        [&]
        {
            try
            {
                host.Synchronize([] { throw std::runtime_error("boom"); });
            }
            catch (const std::runtime_error&)
            {
                caught = true;
            }
        });
    PumpUntil([&] { return caught; }, 5000);
    failing.join();
    EXPECT_TRUE(caught);

    test::SaveScreenshot(*shown, "log_window");
    host.CloseFirstPauseMs = 1;
    host.ClosePollPauseMs = 10;
    host.CloseLogWindow(window);
    EXPECT_FALSE(window->Exists());
}

} // namespace
} // namespace sonvexa
