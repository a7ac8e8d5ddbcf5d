// The job itself: names, construction, temporary files, the retrying file operations and the
// error codes. No job thread runs here; the operations are called on the test thread.
#include "convert/support/JobFixtures.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

// One row of the naming table: the input name, the name each suffix function must return, and
// whether the input's type is accepted.
struct TNameCase
{
    const char* Name;
    const char* Input;
    const char* HP;
    const char* Sofa;
    bool Supported;
};

class NameRules : public ::testing::TestWithParam<TNameCase>
{
};

TEST_P(NameRules, SuffixesAndAcceptedTypes)
{
    const TNameCase& c = GetParam();
    EXPECT_EQ(AddHPSuffix(c.Input), c.HP);
    EXPECT_EQ(AddSofaSuffix(c.Input), c.Sofa);
    EXPECT_EQ(IsSupportedInput(c.Input), c.Supported);
}

// An existing _HP in any case is kept. An existing _SOFA in any case is kept by the Sofa suffix
// but still gets _HP for headphones. The suffix goes before the last dot of the file name only, so
// a dot in a folder name does not count. The type keeps its case.
INSTANTIATE_TEST_SUITE_P(
    Job, NameRules,
    ::testing::Values(TNameCase{"plain", "song.flac", "song_HP.flac", "song_Sofa.flac", true},
                      TNameCase{"lower_hp_kept", "song_hp.flac", "song_hp.flac", "song_hp_Sofa.flac", true},
                      TNameCase{"hp_wav_kept", "x_HP.wav", "x_HP.wav", "x_HP_Sofa.wav", true},
                      TNameCase{"sofa_kept_any_case", "x_SOFA.mp3", "x_SOFA_HP.mp3", "x_SOFA.mp3", true},
                      TNameCase{"no_extension", "ab", "ab_HP", "ab_Sofa", false},
                      TNameCase{"upper_case_type", "/films/FILM.DTS", "/films/FILM_HP.DTS",
                                "/films/FILM_Sofa.DTS", true},
                      TNameCase{"dot_in_folder", "/a.b/c", "/a.b/c_HP", "/a.b/c_Sofa", false},
                      TNameCase{"unknown_type", "a.mpg", "a_HP.mpg", "a_Sofa.mpg", false},
                      TNameCase{"film", "a.MKV", "a_HP.MKV", "a_Sofa.MKV", true},
                      TNameCase{"webm", "clip.WebM", "clip_HP.WebM", "clip_Sofa.WebM", true},
                      TNameCase{"short_base", "P.vob", "P_HP.vob", "P_Sofa.vob", true}),
    [](const auto& row) { return std::string(row.param.Name); });

// Of 42 candidates, 34 must be accepted, so exactly eight are refused. The empty extension and
// .mpg are among them, as the NameRules rows also show. The list mixes case variants with names
// one letter shorter or longer than others in it.
TEST(Job, AcceptsExactlyTheThirtyFourTypes)
{
    int accepted = 0;
    for (const char* ext :
         {".dts",    ".ac3",  ".wav", ".mp3",   ".ape",  ".ogg",  ".flac", ".dff",  ".dsf",  ".wv",  ".opus",
          ".aac",    ".wma",  ".m4a", ".mlp",   ".mp2",  ".mp4",  ".iso",  ".vob",  ".webm", ".mkv", ".avi",
          ".aiff",   ".mka",  ".dt",  "",       ".m2ts", ".mts",  ".ts",   ".mov",  ".m4v",  ".mpg", ".thd",
          ".TrueHD", ".eac3", ".EC3", ".dtshd", ".w64",  ".thd2", ".ec",   ".dtsh", ".w6"})
        accepted += IsSupportedInput(std::string("f") + ext) ? 1 : 0;
    EXPECT_EQ(accepted, 34);
}

TEST(Job, ErrorCodesHaveDistinctWords)
{
    // Every code, plus 99, which is no named code, must map to a non-empty text that differs from
    // all the others. So an unknown code also gets wording of its own.
    std::vector<std::string> seen;
    for (std::int32_t code : {ErrOpenGaveUp, ErrWaitGaveUp, ErrDeleteGaveUp, ErrRenameGaveUp, ErrCreateGaveUp,
                              ErrExpandedNotFloatWav, ErrSofaInputNotFloatWav, ErrDecodedNotFloatWav,
                              ErrSofaOutputNotFloatWav, ErrWouldTouchSource, ErrTempNameFailed, 99})
    {
        const std::string text = ErrorCodeText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
        seen.push_back(text);
    }
    // These codes are held to fixed numbers; the codes between them are not pinned here.
    EXPECT_EQ(ErrOpenGaveUp, 1);
    EXPECT_EQ(ErrWaitGaveUp, 2);
    EXPECT_EQ(ErrDeleteGaveUp, 3);
    EXPECT_EQ(ErrRenameGaveUp, 4);
    EXPECT_EQ(ErrCreateGaveUp, 7);
    EXPECT_EQ(ErrExpandedNotFloatWav, 11);
    EXPECT_EQ(ErrSofaInputNotFloatWav, 13);
    EXPECT_EQ(ErrDecodedNotFloatWav, 14);
}

class JobTest : public ::testing::Test
{
protected:
    // No thread is started for a job built here; tests call its operations directly. The source
    // and output names need not exist for construction.
    std::unique_ptr<TConversionJob> MakeJob(const std::string& source, const std::string& output)
    {
        return std::make_unique<TConversionJob>(
            Host, EConvertMode::Headphone, source, output,
            StageSettings(HRTF, false, false, TagsFor(2, 0, 44100), "standard"));
    }
    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

TEST_F(JobTest, ConstructionFillsTheFieldsAndCountsTheJob)
{
    // RunningJobs is a shared counter. Reading it first lets the checks hold whatever earlier
    // tests left in it.
    const std::int32_t before = RunningJobs;
    CurrentSofaFile = "/x/y.sofa";
    CurrentSofaRadius = "2";
    CurrentSofaType = "time";
    {
        // An empty output name makes the job derive one from the source's folder and base name,
        // with _HP and a .wav type, so /music/a.dts becomes /music/a_HP.wav.
        auto first = MakeJob("/music/a.dts", "");
        auto second = MakeJob("/music/b.ac3", "/out/b.flac");
        EXPECT_EQ(RunningJobs, before + 2);
        // A job's Number is the counter's value just after the job was counted, so two jobs built
        // from a count of n get n+1 and n+2.
        EXPECT_EQ(first->Facts().Number, before + 1);
        EXPECT_EQ(second->Facts().Number, before + 2);
        EXPECT_EQ(first->Facts().OutputName, "/music/a_HP.wav");
        EXPECT_EQ(second->Facts().OutputName, "/out/b.flac");
        EXPECT_EQ(first->Facts().TempNamesMade, 0);
        EXPECT_EQ(first->ErrorCode(), 0);
        EXPECT_EQ(first->Facts().DelayFront, HRTF.DelayFront);
        EXPECT_EQ(first->Facts().DelayBack, HRTF.DelayBack);
        // The Sofa file, radius and type are copied from the shared settings when the job is
        // built.
        EXPECT_EQ(first->Facts().SofaPath, "/x/y.sofa");
        EXPECT_EQ(first->Facts().SofaRadius, "2");
        EXPECT_EQ(first->Facts().SofaType, "time");
        EXPECT_EQ(first->Facts().Quality, "standard");
        // Each job opens a log window of its own on the host.
        ASSERT_EQ(Host.Logs().size(), 2u);
        EXPECT_TRUE(first->Facts().HasLogWindow);
    }
    // Jobs that never ran still leave the count as they found it.
    EXPECT_EQ(RunningJobs, before);
    EXPECT_EQ(Host.ActiveJobs(), 0);
    // Sets the shared Sofa settings back, so that later tests do not see this test's values.
    CurrentSofaFile.clear();
    CurrentSofaRadius = "1";
    CurrentSofaType = "freq";
}

TEST_F(JobTest, RelativeNamesBecomeAbsoluteSoFfmpegNeverTakesThemForOptions)
{
    // Both names start with '-'. Made absolute they start with '/', so no tool that receives them
    // on a command line can read them as options.
    auto job = MakeJob("-i.wav", "-y.flac");
    EXPECT_EQ(job->Facts().SourceName.front(), '/');
    EXPECT_EQ(ExtractFileName(job->Facts().SourceName), "-i.wav");
    EXPECT_EQ(job->Facts().OutputName.front(), '/');
    // The empty name stays empty, and an absolute name is unchanged.
    EXPECT_EQ(AbsolutePath(""), "");
    EXPECT_EQ(AbsolutePath("/a/b"), "/a/b");
}

TEST_F(JobTest, TemporaryNamesArePrivateUniqueFilesInTheTemporaryDirectory)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    // Making a name also creates the file, as the lstat checks below show, and each call moves the
    // job's counter up by one.
    const std::string first = job->MakeTempName(".wav");
    const std::string second = job->MakeTempName(".raw");
    ASSERT_EQ(job->ErrorCode(), 0);
    EXPECT_EQ(job->Facts().TempNamesMade, 2);
    // The test calls MakeTempName on its own thread, so the thread id in each name is this
    // thread's.
    const std::string tid = std::to_string(::gettid());
    // The owner's process id before the extension lets a later run remove them after a kill.
    const std::string pid = "." + std::to_string(::getpid());
    // The pieces are joined without separators. With thread 4242, job 3 and pid 100, the first
    // name ends in dvdrip424231.100.wav and the second in dvdrip424232.100.raw.
    EXPECT_EQ(first,
              JobTempDir() + "dvdrip" + tid + std::to_string(job->Facts().Number) + "1" + pid + ".wav");
    EXPECT_EQ(second,
              JobTempDir() + "dvdrip" + tid + std::to_string(job->Facts().Number) + "2" + pid + ".raw");
    for (const std::string& name : {first, second})
    {
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(name.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Each name is created as an empty regular file that only its owner can read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        ::unlink(name.c_str());
    }
}

TEST_F(JobTest, APlantedTemporaryNameIsNeitherUsedNorTouched)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    // The stem the next two names would use, built the same way as in the test above.
    const std::string stem =
        JobTempDir() + "dvdrip" + std::to_string(::gettid()) + std::to_string(job->Facts().Number);
    // Someone else's link where the next name would be, and a file where the one after would be.
    const std::string target = Dir.File("victim");
    WriteBytes(target, {'k', 'e', 'e', 'p'});
    const std::string pid = "." + std::to_string(::getpid());
    // A symlink takes the first name and points at a file whose contents must survive; a plain
    // file takes the second name.
    ASSERT_EQ(::symlink(target.c_str(), (stem + "1" + pid + ".wav").c_str()), 0);
    WriteBytes(stem + "2" + pid + ".wav", {'x'});

    const std::string a = job->MakeTempName(".wav");
    const std::string b = job->MakeTempName(".wav");
    // Both planted names are passed over. The first result still begins with the stem followed by
    // 1 and keeps its type, so the job picks another name rather than opening what is there.
    EXPECT_NE(a, stem + "1" + pid + ".wav");
    EXPECT_NE(b, stem + "2" + pid + ".wav");
    EXPECT_EQ(a.rfind(stem + "1", 0), 0u) << a;
    EXPECT_EQ(ExtractFileExt(a), ".wav");
    // Neither the link's target nor the planted file was written through or truncated.
    EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadBytes(stem + "2" + pid + ".wav"), (std::vector<std::uint8_t>{'x'}));
    for (const std::string& name : {a, b, stem + "1" + pid + ".wav", stem + "2" + pid + ".wav"})
        ::unlink(name.c_str());
}

// One row per retrying operation: what it is asked to do on a name that does not work.
struct TRetryCase
{
    const char* Name;
    std::int32_t Code;
    // Runs one operation on the given name and reports whether it succeeded.
    std::function<bool(TConversionJob&, const std::string& missing)> Run; // true: succeeded
};

class RetryingOperations : public JobTest, public ::testing::WithParamInterface<TRetryCase>
{
};

// The name lies in a folder that does not exist, so every attempt fails. Three pauses of 10000 ms
// are expected, one after each failed attempt, and then the operation's own code.
TEST_P(RetryingOperations, GiveUpAfterTheAttemptsWithAPauseAfterEachAndSetTheirCode)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    const std::string missing = Dir.File("no/such/file");
    EXPECT_FALSE(GetParam().Run(*job, missing));
    EXPECT_EQ(job->ErrorCode(), GetParam().Code);
    EXPECT_EQ(Host.Pauses(), std::vector<int>(3, 10000));
}

TEST_P(RetryingOperations, DoNothingOnceTheJobHasFailedExceptDelete)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    // FailByWaiting leaves the job in a failed state with ErrWaitGaveUp before the operation under
    // test runs.
    ASSERT_EQ(FailByWaiting(*job, Host, Dir.File("never")), ErrWaitGaveUp);
    const std::string present = Dir.File("present");
    WriteBytes(present, {'1'});
    const bool ok = GetParam().Run(*job, present);
    // Delete still works on a failed job. Every other operation returns failure and leaves the
    // file where it is.
    if (GetParam().Code == ErrDeleteGaveUp)
    {
        EXPECT_TRUE(ok);
        EXPECT_FALSE(FileExists(present));
    }
    else
    {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(FileExists(present));
    }
    // The earlier code stays whichever operation ran, a successful delete included, and no attempt
    // paused.
    EXPECT_EQ(job->ErrorCode(), ErrWaitGaveUp);
    EXPECT_TRUE(Host.Pauses().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Job, RetryingOperations,
    ::testing::Values(
        TRetryCase{"Open", ErrOpenGaveUp,
                   [](TConversionJob& j, const std::string& n) { return j.OpenWithRetry(n).IsOpen(); }},
        TRetryCase{"Create", ErrCreateGaveUp,
                   [](TConversionJob& j, const std::string& n) { return j.CreateWithRetry(n).IsOpen(); }},
        TRetryCase{"WaitForFile", ErrWaitGaveUp,
                   [](TConversionJob& j, const std::string& n) { return j.WaitForFile(n); }},
        TRetryCase{"Delete", ErrDeleteGaveUp,
                   [](TConversionJob& j, const std::string& n) { return j.DeleteWithRetry(n); }},
        TRetryCase{"Rename", ErrRenameGaveUp,
                   [](TConversionJob& j, const std::string& n) { return j.RenameWithRetry(n, n + ".new"); }}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(JobTest, AFileThatAppearsDuringTheRetriesEndsTheWaitAtOnce)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    const std::string late = Dir.File("late.wav");
    int pauses = 0;
    // The hook replaces the real pause. Writing the file during the second pause means the third
    // attempt finds it.
    Host.Timing.Sleep = [&](int)
    {
        if (++pauses == 2)
            WriteBytes(late, {'1'});
    };
    EXPECT_TRUE(job->WaitForFile(late));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(job->ErrorCode(), 0);
    // Open on a file that exists succeeds at its first attempt, so the count stays at two.
    TFileStream opened = job->OpenWithRetry(late);
    EXPECT_TRUE(opened.IsOpen());
    EXPECT_EQ(pauses, 2); // success at the first attempt: no pause
}

TEST_F(JobTest, CreateTruncatesAnExistingFile)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    const std::string name = Dir.File("old");
    // Three bytes beforehand; Create must leave the file at size 0, not open it for appending.
    WriteBytes(name, {'1', '2', '3'});
    TFileStream out = job->CreateWithRetry(name);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.Size(), 0);
}

TEST_F(JobTest, ALaterFailureOverwritesTheCode)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    // Delete runs despite the failed state, and its own failure replaces the code. ErrorCode
    // therefore reports the latest failure, not the first.
    EXPECT_FALSE(job->WaitForFile(Dir.File("none")));
    EXPECT_EQ(job->ErrorCode(), ErrWaitGaveUp);
    EXPECT_FALSE(job->DeleteWithRetry(Dir.File("none")));
    EXPECT_EQ(job->ErrorCode(), ErrDeleteGaveUp);
}

TEST_F(JobTest, BreakFollowsTheLogWindowAndOutlivesIt)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"));
    auto log = Host.Logs().back();
    EXPECT_FALSE(job->BreakRequested());
    log->Close(); // the user closed the window: the job goes on
    EXPECT_FALSE(job->BreakRequested());
    // Pressing Break after the window was closed still reaches the job.
    log->PressBreak();
    EXPECT_TRUE(job->BreakRequested());
}

} // namespace
} // namespace sonvexa
