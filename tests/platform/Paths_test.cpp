// Whether a new file can be made in a folder: found out by making one, whoever runs the program.
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sonvexa
{
namespace
{

struct TFolderCase
{
    const char* Name;
    const char* Folder; // "{scratch}" stands for a fresh writable folder
    bool CanCreate;
};

class CreateFilesIn : public ::testing::TestWithParam<TFolderCase>
{
protected:
    void SetUp() override
    {
        std::string pattern = TempDirectory() + "sonvexa-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Scratch = pattern;
        std::ofstream(Scratch + "/a-file") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(Scratch); }
    std::string Scratch;
};

TEST_P(CreateFilesIn, TellsByTryingAndLeavesNothing)
{
    std::string folder = GetParam().Folder;
    if (folder.rfind("{scratch}", 0) == 0)
        folder = Scratch + folder.substr(9);
    EXPECT_EQ(CanCreateFilesIn(folder), GetParam().CanCreate) << folder;
    // Only the file the fixture made is there: the check's own file is gone again.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a-file"});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CreateFilesIn,
    ::testing::Values(TFolderCase{"Writable", "{scratch}", true},
                      TFolderCase{"WritableWithSlash", "{scratch}/", true},
                      TFolderCase{"Missing", "{scratch}/missing", false},
                      TFolderCase{"AFile", "{scratch}/a-file", false}, TFolderCase{"Empty", "", false},
                      // Nobody can make a file here, root included, whatever access() tells root.
                      TFolderCase{"Proc", "/proc", false}, TFolderCase{"ProcSelf", "/proc/self", false}),
    [](const ::testing::TestParamInfo<TFolderCase>& p) { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
