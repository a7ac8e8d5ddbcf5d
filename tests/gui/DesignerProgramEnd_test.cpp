// The real program, started as a user starts it: the designer's two temporary files exist, private,
// while it runs, and are gone once the main window is closed and the program has ended.
#include "platform/Paths.h"
#include "platform/Process.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace sonvexa
{
namespace
{

using test::TEnvGuard;

// The X window id of the visible window whose title matches `pattern`; 0 when there is none.
unsigned long FindWindow(const std::string& pattern)
{
    TProcess search;
    search.Executable = "/usr/bin/xdotool";
    search.Parameters = {"search", "--onlyvisible", "--name", pattern};
    search.Execute();
    std::string output;
    char buffer[256];
    while (!search.OutputClosed())
        output.append(buffer, search.Read(buffer, sizeof buffer, 200));
    search.WaitOnExit();
    return std::strtoul(output.c_str(), nullptr, 10);
}

// What the window manager sends when the user closes a window with its title-bar button.
void SendDeleteWindow(unsigned long window)
{
    GdkEvent* event = gdk_event_new(GDK_CLIENT_EVENT);
    event->client.message_type = gdk_atom_intern("WM_PROTOCOLS", FALSE);
    event->client.data_format = 32;
    event->client.data.l[0] =
        static_cast<long>(gdk_x11_atom_to_xatom(gdk_atom_intern("WM_DELETE_WINDOW", FALSE)));
    event->client.data.l[1] = 0; // CurrentTime
    gdk_event_send_client_message(event, static_cast<GdkNativeWindow>(window));
    gdk_event_free(event);
    gdk_flush();
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(DesignerProgramEnd, TemporaryFilesLiveAsLongAsTheProgram)
{
    if (!FileExists("/usr/bin/xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    test::TScratchDir dir;
    std::filesystem::create_directories(dir.File("tmp"));
    std::filesystem::create_directories(dir.File("home/.local/share"));
    TProcess program;
    program.Executable = ProgramDirectory() + "sonvexa";
    program.TerminateGraceMs = 500;
    {
        const TEnvGuard temp("TEMP", dir.File("tmp"));
        const TEnvGuard home("HOME", dir.File("home"));
        program.Execute();
    }
    unsigned long window = 0;
    test::PumpUntil(
        [&]
        {
            window = FindWindow("^Sonvexa 3.5 \\(Multi File Selection\\)$");
            return window != 0 || !program.Running();
        },
        30000);
    ASSERT_NE(window, 0u) << "the main window did not appear";

    const std::vector<std::string> names = Names(dir.File("tmp"));
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names)
    {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(dir.File("tmp/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        EXPECT_EQ(info.st_size, 0) << name;
    }

    SendDeleteWindow(window);
    test::PumpUntil([&] { return !program.Running(); }, 20000);
    const bool ended = !program.Running();
    if (!ended)
        program.Terminate();
    ASSERT_TRUE(ended) << "closing the main window did not end the program";
    EXPECT_EQ(program.WaitOnExit(), 0);
    EXPECT_TRUE(Names(dir.File("tmp")).empty());
}

} // namespace
} // namespace sonvexa
