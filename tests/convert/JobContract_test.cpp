// One job contract on both roads: a job started the way the programs start it ends with the same
// code for the same fault, names the reason in its one closing line, leaves nothing under the
// result's name and no temporary file, and reports a made result only when it made one.
#include "convert/support/JobFixtures.h"

#include "platform/Paths.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

constexpr int Rate = 48000;

// Each test runs twice, once for each value of the bool parameter: true runs the job streamed and
// false runs it staged. Streamed() passes the value to SettingsFor.
class JobContract : public ::testing::TestWithParam<bool>
{
protected:
    bool Streamed() const { return GetParam(); }
    // Waits for every job first, so that no running job can still hold or create a temporary file
    // while the folder is listed. Any name left in the folder fails the test.
    void TearDown() override
    {
        Host.WaitForAllJobs();
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
    }

    // Starts a job through the programs' start function and waits for its end.
    TJobOutcome Run(const std::string& source, const std::string& output, const THrtfSet& set,
                    EConvertMode mode = EConvertMode::Headphone, bool deleteWav = true)
    {
        // Outcomes pile up on the host across runs. Counting them before the start lets the check
        // below demand exactly one new outcome for this job.
        const std::size_t before = Host.Outcomes().size();
        // The tags describe a 6-channel source of 3 seconds at Rate, which is what Source() writes
        // with MakeToneSource.
        Mp3TagRecord tags = TagsFor(6, 1, Rate);
        tags.Duration = 3.0;
        tags.Comment = "Sonvexa,Trenmoil by Mervald";
        StartConversionJob(Host, mode, source, output,
                           SettingsFor(set, tags, "standard", deleteWav, Streamed()));
        Host.WaitForAllJobs();
        EXPECT_EQ(Host.Outcomes().size(), before + 1);
        // Returns a default outcome instead of reading from an empty list when the job reported
        // nothing.
        return Host.Outcomes().empty() ? TJobOutcome() : Host.Outcomes().back();
    }
    // Reads the error texts of the newest log window. A success must post none and a failure
    // exactly one; the one text, or "", is returned.
    std::string ClosingLine() const
    {
        const auto errors = Host.Logs().back()->Texts(WM_ERROR);
        EXPECT_LE(errors.size(), 1u) << "one closing line";
        return errors.empty() ? std::string() : errors.back();
    }
    // True once the newest log shows a caption beginning with "Decompress audiofile" (rfind at
    // position 0 is a prefix test). Tests use false as proof that a refusal came before any
    // decoding.
    bool DecodingStarted() const
    {
        for (const std::string& caption : Host.Logs().back()->Texts(WM_CAPTION))
            if (caption.rfind("Decompress audiofile", 0) == 0)
                return true;
        return false;
    }
    // Writes a 3-second 5.1 tone at Rate into the scratch folder; every call rewrites the same
    // name, film.wav.
    std::string Source()
    {
        const std::string source = Dir.File("film.wav");
        MakeToneSource(source, 6, "5.1", Rate, 3.0);
        return source;
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

// Names the two instances, so a failure reads as JobContract.X/streamed or JobContract.X/staged.
std::string RoadName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "streamed" : "staged";
}

TEST_P(JobContract, ASuccessReportsItsResultMade)
{
    const std::string source = Source();
    // An uncompressed result and an encoded one must both succeed from the same source. The
    // closing line appended to the first check shows the reason if either fails.
    for (const char* name : {"film_HP.wav", "film_HP.flac"})
    {
        const TJobOutcome outcome = Run(source, Dir.File(name), HRTF);
        EXPECT_EQ(outcome.ErrorCode, 0) << name << ": " << ClosingLine();
        EXPECT_TRUE(outcome.ResultMade) << name;
        EXPECT_EQ(ClosingLine(), "") << name;
        EXPECT_TRUE(FileExists(Dir.File(name)));
    }
}

TEST_P(JobContract, BreakStopsTheJobWithItsOwnCodeAndLeavesNothing)
{
    const std::string source = Source();
    // Break is pressed at two moments, when decoding starts and when float data is written out,
    // and both must end the same way.
    for (const char* moment : {"Decompress audiofile", "Convert float to wav file"})
    {
        const std::string caption = moment;
        // The hook is set before Run, so the log window created for this job receives it. The
        // caption is copied into both lambdas because they outlive this pass of the loop.
        Host.OnLogCreated = [caption](TRecordingLog& log)
        {
            log.OnPost = [caption](TRecordingLog& self, int number, const std::string& text)
            {
                if (number == WM_CAPTION && text.rfind(caption, 0) == 0)
                    self.PressBreak();
            };
        };
        const TJobOutcome outcome = Run(source, Dir.File("film_HP.flac"), HRTF);
        EXPECT_EQ(outcome.ErrorCode, ErrStopped) << moment;
        EXPECT_TRUE(outcome.BreakPressed);
        EXPECT_FALSE(outcome.ResultMade);
        EXPECT_NE(ClosingLine().find("was stopped by Break; nothing was written under"), std::string::npos)
            << ClosingLine();
        // Only the source may remain in the scratch folder: no result under the output name and no
        // partial file beside it.
        EXPECT_EQ(FilesIn(Dir.Folder()), std::vector<std::string>{"film.wav"}) << moment;
    }
}

TEST_P(JobContract, AFullDiskIsAWriteErrorWithItsReason)
{
    const std::string source = Source();
    // A small file system of its own for the result: 3 s of 16-bit stereo do not fit in 128 KiB.
    const std::string full = Dir.File("full");
    // The tmpfs is mounted over this folder. The result needs 3 s × 48000 frames × 2 channels × 2
    // bytes = 576000 bytes, far more than the 131072 bytes allowed.
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const TJobOutcome outcome = Run(source, full + "/film_HP.wav", HRTF);
    // Listed before umount, because after it the folder shows the empty directory that lies
    // beneath the mount.
    const std::vector<std::string> left = FilesIn(full + "/");
    ::umount(full.c_str());
    EXPECT_EQ(outcome.ErrorCode, ErrWriteFailed) << ClosingLine();
    EXPECT_NE(ClosingLine().find("No space left on device"), std::string::npos) << ClosingLine();
    EXPECT_FALSE(outcome.ResultMade);
    EXPECT_EQ(left, std::vector<std::string>());
}

TEST_P(JobContract, ADeviceUnderTheResultsNameIsRefusedBeforeAnyWork)
{
    const std::string source = Source();
    const std::string device = Dir.File("film_HP.wav");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0) << "needs root"; // as /dev/full
    const TJobOutcome outcome = Run(source, device, HRTF);
    EXPECT_EQ(outcome.ErrorCode, ErrNotRegularFile);
    // The refusal must come from a check on the name made before any decoding.
    EXPECT_FALSE(DecodingStarted()) << "the name was checked only after the work";
    EXPECT_NE(ClosingLine().find(device + " exists and is not a regular file"), std::string::npos)
        << ClosingLine();
    struct stat info;
    // lstat rather than stat, so the check sees the node itself: the job must leave the device in
    // place and still a character device.
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    ::unlink(device.c_str());
}

TEST_P(JobContract, AnUnusableHRTFIsRefusedWithItsReason)
{
    const std::string source = Source();
    // The set's figures are ones the job must refuse. Its closing line must carry the code's own
    // text and no library message that mentions max_size.
    const THrtfSet wild =
        THrtfSet::Create("wild", 1e30f, 6e-4f, 64, {{0, 0.85f, 0.7f}, {24000, 0.2f, 0.05f}});
    const TJobOutcome outcome = Run(source, Dir.File("film_HP.wav"), wild);
    EXPECT_EQ(outcome.ErrorCode, ErrUnusableHRTF);
    EXPECT_NE(ClosingLine().find(ErrorCodeText(ErrUnusableHRTF)), std::string::npos) << ClosingLine();
    EXPECT_EQ(ClosingLine().find("max_size"), std::string::npos) << ClosingLine();
    EXPECT_EQ(FilesIn(Dir.Folder()), std::vector<std::string>{"film.wav"});
}

TEST_P(JobContract, AMissingOutputFolderFailsAtOnceWithoutRetries)
{
    const std::string source = Source();
    const std::string output = Dir.File("gone/film_HP.flac");
    const TJobOutcome outcome = Run(source, output, HRTF);
    EXPECT_EQ(outcome.ErrorCode, ErrCreateGaveUp);
    EXPECT_NE(ClosingLine().find("The folder " + Dir.File("gone/") + " does not exist"), std::string::npos)
        << ClosingLine();
    EXPECT_FALSE(DecodingStarted()) << "work was done for a result that has no folder";
    // The host records every pause. None may equal the retry pause, which shows that the missing
    // folder ended the job at its first check.
    for (const int ms : Host.Pauses())
        EXPECT_NE(ms, Host.Timing.RetryPauseMs) << "a missing folder was retried";
}

// ::testing::Bool() yields false and true, giving a staged and a streamed instance of every test
// above.
INSTANTIATE_TEST_SUITE_P(Roads, JobContract, ::testing::Bool(), RoadName);

} // namespace
} // namespace sonvexa
