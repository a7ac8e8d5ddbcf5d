#include "sources/Extraction.h"

#include "commands/CommandoRegel.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sonvexa
{
namespace
{

class ExtractionTarget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = TempDirectory() + "sonvexa-target-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern + "/";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    std::string Make(const std::string& name, const std::string& bytes = "x")
    {
        std::filesystem::create_directories(std::filesystem::path(Dir + name).parent_path());
        std::ofstream(Dir + name, std::ios::binary) << bytes;
        return Dir + name;
    }
    std::string Dir;
};

TEST_F(ExtractionTarget, NeverTheFileBeingRead)
{
    const std::string film = Make("film.mkv");
    const std::string image = Make("disc.iso");
    const std::string vob = Make("dvd/VIDEO_TS/VTS_01_1.VOB");
    std::filesystem::create_symlink(film, Dir + "link.ac3");
    EXPECT_NE(TargetRefusal(film, film, ""), "");
    EXPECT_NE(TargetRefusal(Dir + "link.ac3", film, ""), ""); // another name of the same file
    EXPECT_NE(TargetRefusal(Dir + "./film.mkv", film, ""), "");
    EXPECT_NE(TargetRefusal(image, "", image), "");
    EXPECT_NE(TargetRefusal(image, film, image), "");
    EXPECT_NE(TargetRefusal(vob, "", Dir + "dvd"), "");
    EXPECT_EQ(TargetRefusal(Dir + "dvd/new.ac3", "", Dir + "dvd"), ""); // a new file beside it is fine
    EXPECT_EQ(TargetRefusal(Dir + "out.ac3", film, image), "");
    EXPECT_EQ(TargetRefusal(Make("old.ac3"), film, "/dev/sr0"), "");
    EXPECT_NE(TargetRefusal(film, film, "").find("Nothing was deleted"), std::string::npos);
}

TEST_F(ExtractionTarget, AResultNeedsSound)
{
    const std::string header = std::string("RIFF") + std::string("\x24\0\0\0", 4) + "WAVEfmt " +
                               std::string("\x10\0\0\0", 4) + std::string(16, '\1') + "data" +
                               std::string("\0\0\0\0", 4);
    EXPECT_FALSE(ResultWritten(Dir + "missing.ac3"));
    EXPECT_FALSE(ResultWritten(Make("empty.ac3", "")));
    EXPECT_TRUE(ResultWritten(Make("some.ac3", "\x0b\x77")));
    EXPECT_FALSE(ResultWritten(Make("header.wav", header)));
    EXPECT_TRUE(ResultWritten(Make("sound.WAV", header + "\1\2\3\4")));
    EXPECT_TRUE(ResultWritten(Make("odd.wav", "not riff but bytes")));
    std::filesystem::create_directory(Dir + "folder.wav");
    EXPECT_FALSE(ResultWritten(Dir + "folder.wav"));
}

class TRecordingTarget : public TLogTarget
{
public:
    bool Post(int number, const std::string& text) override
    {
        Posts.emplace_back(number, text);
        return true;
    }
    bool BreakPressed() const override { return Break; }
    bool Exists() const override { return true; }
    std::vector<std::pair<int, std::string>> Posts;
    bool Break = false;
};

TEST(TailLog, PassesEverythingOnAndKeepsTheLastLines)
{
    const auto window = std::make_shared<TRecordingTarget>();
    TTailLog tail(window, 3);
    std::vector<std::string> seen;
    tail.OnLine = [&](const std::string& line) { seen.push_back(line); };
    tail.Post(WM_CAPTION, "Read audio stream");
    for (const char* line : {"a", "b", "c", "d"})
        tail.Post(WM_ADDLINE, line);
    EXPECT_EQ(tail.Tail(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(window->Posts.size(), 5u);
    EXPECT_FALSE(tail.BreakPressed());
    window->Break = true;
    EXPECT_TRUE(tail.BreakPressed());
    TTailLog alone(nullptr);
    EXPECT_TRUE(alone.Post(WM_ADDLINE, "x"));
    EXPECT_FALSE(alone.BreakPressed());
    alone.PressBreak();
    EXPECT_TRUE(alone.BreakPressed());
}

} // namespace
} // namespace sonvexa
