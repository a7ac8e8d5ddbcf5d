// Faults injected from outside: an ffmpeg that fails, is killed half-way or ends with 0 leaving an
// unfinished file, a full disk, a temporary directory without room, Break during pauses, two jobs
// writing one name. Each must end as a failure with its reason, leave nothing under the result's
// name and no temporary file, and never wait out a retry pause.
#include "convert/FloatToWav.h"
#include "convert/Spool.h"
#include "convert/support/JobFixtures.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sonvexa;
using namespace sonvexa::test;

namespace
{

constexpr int Rate = 44100;

bool NoPartsIn(const std::string& dir)
{
    for (const std::string& name : FilesIn(dir))
        if (name.find(".part-") != std::string::npos)
            return false;
    return true;
}

class Faults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RealFFmpeg = FFmpegPath;
        RunningBefore = RunningJobs;
    }
    void TearDown() override
    {
        Host.WaitForAllJobs();
        FFmpegPath = RealFFmpeg;
        CurrentSofaFile.clear();
        ::unsetenv("SONVEXA_FAKE_REAL");
        ::unsetenv("SONVEXA_FAKE_STAGE");
        ::unsetenv("SONVEXA_FAKE_FAULT");
        EXPECT_EQ(RunningJobs, RunningBefore);
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
        EXPECT_TRUE(NoPartsIn(Dir.Folder())) << "a partial result was left beside the final name";
    }

    // From now on every ffmpeg run goes through the child helper standing in for ffmpeg: the run of
    // `stage` fails as `fault` says, the others are the real ffmpeg's.
    void InjectFault(const std::string& stage, const std::string& fault)
    {
        const std::string link = StandIn.File("ffmpeg");
        std::filesystem::create_symlink(ProgramDirectory() + "child_helper", link);
        FFmpegPath = link;
        ::setenv("SONVEXA_FAKE_REAL", RealFFmpeg.c_str(), 1);
        ::setenv("SONVEXA_FAKE_STAGE", stage.c_str(), 1);
        ::setenv("SONVEXA_FAKE_FAULT", fault.c_str(), 1);
    }

    std::vector<std::string> Errors() const { return Host.Logs().back()->Texts(WM_ERROR); }
    // Pauses of the retry length: a job that gives up at once has none.
    std::size_t RetryPauses() const
    {
        std::size_t count = 0;
        for (int ms : Host.Pauses())
            count += ms == Host.Timing.RetryPauseMs ? 1 : 0;
        return count;
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
    TScratchDir StandIn;
    std::string RealFFmpeg;
    std::int32_t RunningBefore = 0;
};

// ---- a failing ffmpeg in every stage -----------------------------------------------------------

struct TFaultCase
{
    const char* Name;
    const char* Stage;
    const char* Fault;
    bool Streamed; // the road: one decoding ffmpeg into a pipe, or stage after stage
};

class StageFaults : public Faults, public ::testing::WithParamInterface<TFaultCase>
{
};

TEST_P(StageFaults, FailWithTheStageNamedAndLeaveNothingBehind)
{
    const TFaultCase& c = GetParam();
    const std::string stage = c.Stage;
    const bool sofa = stage == "sofalize";
    if (sofa && !FileExists("/usr/share/libmysofa/default.sofa"))
        GTEST_SKIP() << "no SOFA file on this machine";
    // Four channels (4.0) make the headphone job expand; the others decode stereo. Long enough
    // that the stand-in's tenth of a second is far short of it.
    const int channels = stage == "expand" ? 4 : 2;
    const std::string source = Dir.File("song.flac");
    MakeToneSource(source, channels, channels == 4 ? "4.0" : "stereo", Rate, 2.5, {"-c:a", "flac"});
    const std::string output = Dir.File("song_HP.mp3");
    Mp3TagRecord tags = TagsFor(channels, 0, Rate);
    tags.Comment = "Sonvexa,Trenmoil by Mervald";
    tags.Duration = 2.5;
    InjectFault(stage, c.Fault);
    if (sofa)
        CurrentSofaFile = "/usr/share/libmysofa/default.sofa";
    StartConversionJob(Host, sofa ? EConvertMode::Sofa : EConvertMode::Headphone, source, output,
                       SettingsFor(HRTF, tags, "standard", true, c.Streamed));
    Host.WaitForAllJobs();
    ASSERT_EQ(Host.Outcomes().size(), 1u);

    const std::int32_t expected = stage == "decode"   ? ErrDecodeFailed
                                  : stage == "expand" ? ErrExpandedNotFloatWav
                                  : sofa              ? ErrSofaOutputNotFloatWav
                                                      : ErrEncodeFailed;
    EXPECT_EQ(Host.Outcomes()[0].ErrorCode, expected);
    EXPECT_FALSE(Host.Outcomes()[0].ResultMade);
    ASSERT_EQ(Errors().size(), 1u);
    const std::string error = Errors()[0];
    EXPECT_NE(error.find(ErrorCodeText(expected)), std::string::npos) << error;
    if (std::string(c.Fault) == "exit1")
    {
        EXPECT_NE(error.find("exit status 1"), std::string::npos) << error;
        EXPECT_NE(error.find("fails on purpose"), std::string::npos) << "ffmpeg's last lines: " << error;
    }
    if (std::string(c.Fault) == "killed")
    {
        EXPECT_NE(error.find("killed by signal 9"), std::string::npos) << error;
    }
    // A decoder that ends cleanly after a tenth of the announced length did not decode the file.
    if (std::string(c.Fault) == "unfinished" && (c.Streamed ? stage != "encode" : stage == "decode"))
    {
        EXPECT_NE(
            error.find(c.Streamed ? "ended after 0.1 s of the 2.5 s it announces" : "unfinished float WAV"),
            std::string::npos)
            << error;
    }
    EXPECT_FALSE(FileExists(output));
    // Only a failed encoding of the stage-by-stage road has a finished WAV to keep (the streamed
    // road feeds the encoder without one when the WAV is not kept), and the message says so.
    const std::string wav = Dir.File("song_HP.wav");
    const bool keptWav = stage == "encode" && !c.Streamed;
    EXPECT_EQ(FileExists(wav), keptWav);
    if (keptWav)
    {
        EXPECT_TRUE(ReadWav16(wav).Valid);
        EXPECT_NE(error.find("the finished WAV " + wav + " is kept"), std::string::npos) << error;
    }
    else
        EXPECT_NE(error.find("nothing was written under " + output), std::string::npos) << error;
    EXPECT_EQ(RetryPauses(), 0u) << "a failed stage made a later one wait for its file";
}

std::vector<TFaultCase> FaultCases()
{
    static const char* const stages[] = {"decode", "expand", "sofalize", "encode"};
    static const char* const faults[] = {"exit1", "killed", "unfinished"};
    static std::vector<std::string> names;
    std::vector<TFaultCase> cases;
    names.reserve(24);
    for (const bool streamed : {false, true})
        for (const char* stage : stages)
            for (const char* fault : faults)
            {
                names.push_back(std::string(streamed ? "streamed_" : "staged_") + stage + "_" + fault);
                cases.push_back({names.back().c_str(), stage, fault, streamed});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StageFaults, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<TFaultCase>& row) { return row.param.Name; });

// ---- Break ends pauses at once -----------------------------------------------------------------

TEST_F(Faults, BreakDuringARetryPauseGivesUpAtOnceWithTheUsualCode)
{
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("a.wav"), Dir.File("a_HP.wav"),
                       StageSettings(HRTF, false, false, TagsFor(2, 0, Rate), ""));
    auto log = Host.Logs().back();
    Host.Timing.Sleep = [&](int) { log->PressBreak(); };
    EXPECT_FALSE(job.WaitForFile(Dir.File("never.wav")));
    EXPECT_EQ(job.ErrorCode(), ErrWaitGaveUp);
    // Once Break is pressed no further pause is even begun (a sound job whose Break is down).
    TConversionJob second(Host, EConvertMode::Headphone, Dir.File("b.wav"), Dir.File("b_HP.wav"),
                          StageSettings(HRTF, false, false, TagsFor(2, 0, Rate), ""));
    Host.Logs().back()->PressBreak();
    Host.Timing.Sleep = [&](int) { ADD_FAILURE() << "paused after Break"; };
    EXPECT_FALSE(second.OpenWithRetry(Dir.File("never.wav")).IsOpen());
    EXPECT_EQ(second.ErrorCode(), ErrOpenGaveUp);
}

TEST_F(Faults, BreakEndsARealTenSecondPauseWithinAMoment)
{
    TSimpleJobHost host; // the program's own timing: real 10 s pauses
    TConversionJob job(host, EConvertMode::Headphone, Dir.File("a.wav"), Dir.File("a_HP.wav"),
                       StageSettings(HRTF, false, false, TagsFor(2, 0, Rate), ""));
    auto log = host.Logs().back();
    std::thread breaker(
        [log]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            log->PressBreak();
        });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(job.WaitForFile(Dir.File("never.wav")));
    const auto took = std::chrono::steady_clock::now() - started;
    breaker.join();
    EXPECT_EQ(job.ErrorCode(), ErrWaitGaveUp);
    EXPECT_LT(took, std::chrono::seconds(5)) << "Break waited out the pause";
}

TEST_F(Faults, ABreakThatCutsAFailureShortIsNotNamedAsItsCause)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", Rate, 0.2);
    // A read-only file system: creating the WAV fails, and Break ends the first retry pause.
    const std::string locked = Dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    if (::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root)";
    Host.Timing.Sleep = [&](int) { Host.Logs().back()->PressBreak(); };
    StartConversionJob(Host, EConvertMode::Headphone, source, locked + "/a_HP.wav",
                       SettingsFor(HRTF, TagsFor(2, 0, Rate), "", false));
    Host.WaitForAllJobs();
    ::umount(locked.c_str());
    const std::vector<std::string> errors = Host.Logs().back()->Texts(WM_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(ErrorCodeText(ErrCreateGaveUp)), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Break was pressed as well"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("stopped by Break"), std::string::npos) << errors[0];
}

// ---- free space --------------------------------------------------------------------------------

TEST_F(Faults, TheFreeSpaceWaitSaysWhatItNeedsAndEndsOnBreak)
{
    Mp3TagRecord tags = TagsFor(6, 1, 48000);
    tags.Duration = 3 * 3600.0; // a film: the full 16 GiB are asked for
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("film.ac3"), Dir.File("film_HP.wav"),
                       StageSettings(HRTF, false, false, tags, ""));
    auto log = Host.Logs().back();
    Host.FreeBytes = std::int64_t(5) << 30;
    int pauses = 0;
    Host.Timing.Sleep = [&](int ms)
    {
        EXPECT_EQ(ms, Host.Timing.FreeSpaceRepeatMs);
        if (++pauses == 2)
            log->PressBreak();
    };
    job.DecodeToFloat(job.Facts().SourceName, Dir.File("t.wav"));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(job.ErrorCode(), ErrStopped);
    const auto lines = log->Texts(WM_ADDLINE);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting for Temp Disk Space. This is just 5GB"), 2);
    EXPECT_TRUE(
        log->Contains("needs 16.00 GiB in " + ExtractFilePath(Dir.File("t.wav")) + ", 5.00 GiB are free"));
    EXPECT_TRUE(log->Contains("Stopped while waiting for free space"));
    EXPECT_FALSE(FileExists(Dir.File("t.wav")));
}

TEST_F(Faults, AShortSongDoesNotWaitForRoomAFilmWouldNeed)
{
    Mp3TagRecord tags = TagsFor(2, 0, Rate);
    tags.Duration = 180.0;
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("song.mpg"), Dir.File("song_HP.wav"),
                       StageSettings(HRTF, false, false, tags, ""));
    Host.FreeBytes = std::int64_t(1) << 30; // 1 GiB: plenty for three minutes
    job.DecodeToFloat(job.Facts().SourceName, Dir.File("t.wav"));
    EXPECT_TRUE(Host.Pauses().empty());
    EXPECT_EQ(job.ErrorCode(), ErrNotSupportedInput); // and the refusal of the type is a failure
}

// What the stage-by-stage road writes in the temporary folder at its fullest moment: the float
// files (a quarter and 64 MiB more) and the rendered stereo floats that spill beyond the spool's
// memory share. The rows after the first ones are those the old demand (decoded file plus a
// stereo float file, or plus the 5.1 expansion even for the sofalizer) got wrong; its figure is
// in each comment.
struct TSpaceCase
{
    const char* Name;
    double Seconds;
    int Channels;
    int Rate;
    EConvertMode Mode;
    std::int64_t Share;    // the spool's memory share
    std::int64_t Expected; // bytes
};

class SpaceEstimate : public ::testing::TestWithParam<TSpaceCase>
{
};

TEST_P(SpaceEstimate, IsWhatTheRoadWritesWithAMarginCappedByTheFixedDemand)
{
    const TSpaceCase& c = GetParam();
    const std::int64_t cap = (c.Channels > 2 ? std::int64_t(16) : std::int64_t(8)) << 30;
    EXPECT_EQ(TempSpaceEstimate(c.Seconds, c.Channels, c.Rate, c.Mode, c.Share, cap), c.Expected);
}

constexpr std::int64_t MiB64 = std::int64_t(64) << 20;
constexpr std::int64_t MiB256 = std::int64_t(256) << 20;
constexpr EConvertMode HP = EConvertMode::Headphone;
constexpr EConvertMode Sofa = EConvertMode::Sofa;
INSTANTIATE_TEST_SUITE_P(
    Table, SpaceEstimate,
    ::testing::Values(
        // 4.0 + its 5.1 expansion: 10 channels of 4 bytes, a quarter more, 64 MiB more (the
        // rendered floats fit in memory)
        TSpaceCase{"TenMinutesQuad", 600.0, 4, 48000, HP, MiB256,
                   std::int64_t(600.0 * 48000 * 40 * 1.25) + MiB64},
        TSpaceCase{"UnknownLengthStereo", 0.0, 2, 44100, HP, MiB256, std::int64_t(8) << 30},
        TSpaceCase{"UnknownLengthSurround", 0.0, 6, 48000, HP, MiB256, std::int64_t(16) << 30},
        TSpaceCase{"ThreeHourFilmIsCapped", 10800.0, 6, 48000, HP, MiB256, std::int64_t(16) << 30},
        // The sofalizer's stereo beside the decoded 5.1: 8 channels, as before.
        TSpaceCase{"TwoHourFilmSofalized", 7200.0, 6, 48000, Sofa, MiB256, 13891108864},
        // Only the decoded stereo: 79,380,000 + 64 MiB (was 225,868,864 with a stereo float file).
        TSpaceCase{"ThreeMinutesStereo", 180.0, 2, 44100, HP, MiB256, 146488864},
        // No memory: decoded stereo 1,587,600,000 + 64 MiB, and every rendered float spills:
        // (158,760,000 + 8192 frames of ring-out) x 8 = 1,270,145,536, 1/64 more, 64 MiB more
        // (was 3,242,308,864).
        TSpaceCase{"OneHourStereoWithoutMemory", 3600.0, 2, 44100, HP, 0, 3011809288},
        // The sofalizer takes four channels as they are: decoded 4 + its stereo output = 6
        // channels (was 1,507,108,864 with an expansion that does not happen).
        TSpaceCase{"TenMinutesQuadSofalized", 600.0, 4, 48000, Sofa, MiB256, 931108864},
        // Four jobs share 256 MiB: decoded 5.1 864,000,000 + 64 MiB, and 230,465,536 bytes of
        // rendered floats of which 64 MiB stay in memory: 230,465,536 - 64 MiB + 3,601,024 + 64 MiB
        // (was 1,219,108,864).
        TSpaceCase{"TenMinutes51ShareOfFourJobs", 600.0, 6, 48000, HP, MiB64, 1165175424},
        // Decoded 5.1 10,368,000,000 + 64 MiB; spill 2,764,865,536 - 256 MiB + 43,201,024 + 64 MiB
        // (was 13,891,108,864: "needs 12.94 GiB").
        TSpaceCase{"TwoHourFilm", 7200.0, 6, 48000, HP, MiB256, 13041848832},
        // Decoded 7.1 6,912,000,000 + 64 MiB; spill 1,382,465,536 - 256 MiB + 21,601,024 + 64 MiB
        // (was 8,707,108,864).
        TSpaceCase{"OneHourSevenOne", 3600.0, 8, 48000, HP, MiB256, 8181848832}),
    [](const ::testing::TestParamInfo<TSpaceCase>& row) { return row.param.Name; });

// ---- full disks --------------------------------------------------------------------------------

TEST_F(Faults, AFullDiskUnderTheSpoolFileFailsTheRenderer)
{
    // Nothing may stay in memory: every rendered float goes to the spool's file.
    SetStreamMemoryBound(0);
    TFloatSpool spool(Dir.Folder());
    // A file size limit stands in for a full disk: writes past it fail (EFBIG) like ENOSPC does.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<float> block(2 * 4096, 0.25f);
    bool threw = false;
    try
    {
        for (int i = 0; i < 4; ++i) // 128 KiB
            spool.Append(block.data(), block.size());
    }
    catch (const EFileError&) // the job turns it into its write-error code
    {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    SetStreamMemoryBound(std::int64_t(256) << 20);
    EXPECT_TRUE(threw);
}

TEST_F(Faults, AFullDiskUnderTheSpoolEndsTheJobWithAWriteErrorAndNoResult)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", Rate, 1.0);
    // The temporary folder on a small file system of its own, and nothing kept in memory: the
    // renderer's output must go there and does not fit.
    const std::string full = Dir.File("full");
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::string oldTemp = JobTempDir();
    ::setenv("TEMP", full.c_str(), 1);
    SetStreamMemoryBound(0);
    StartConversionJob(Host, EConvertMode::Headphone, source, Dir.File("a_HP.wav"),
                       SettingsFor(HRTF, TagsFor(2, 0, Rate), "", false));
    Host.WaitForAllJobs();
    SetStreamMemoryBound(std::int64_t(256) << 20);
    ::setenv("TEMP", oldTemp.c_str(), 1);
    const std::vector<std::string> left = FilesIn(full + "/");
    ::umount(full.c_str());
    ::rmdir(full.c_str());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(ErrorCodeText(ErrWriteFailed)), std::string::npos) << Errors()[0];
    EXPECT_NE(Errors()[0].find("No space left on device"), std::string::npos) << Errors()[0];
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
    EXPECT_EQ(left, std::vector<std::string>());
    EXPECT_EQ(RetryPauses(), 0u);
}

TEST_F(Faults, ADeviceAsTheResultIsRefusedAndStaysADevice)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", Rate, 0.2);
    for (const bool streamed : {false, true})
    {
        TConversionJob job(Host, EConvertMode::Headphone, source, "/dev/full",
                           SettingsFor(HRTF, TagsFor(2, 0, Rate), "", false, streamed));
        job.Execute();
        EXPECT_EQ(job.ErrorCode(), ErrNotRegularFile);
    }
    struct stat info;
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(NoPartsIn("/dev/"));
}

TEST_F(Faults, AWriteErrorOfTheWavLeavesNothingUnderItsName)
{
    // One second of 16-bit stereo is more than the limit below; the decoder writes only into its
    // pipe, so the WAV is the first file to reach the limit.
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", Rate, 1.0);
    TConversionJob job(Host, EConvertMode::Headphone, source, Dir.File("a_HP.wav"),
                       SettingsFor(HRTF, TagsFor(2, 0, Rate), "", false, true));
    // A file size limit stands in for a full disk: writes past it fail (EFBIG) like ENOSPC does.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    job.Execute();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(job.ErrorCode(), ErrWriteFailed);
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
}

// ---- two jobs, one name ------------------------------------------------------------------------

TEST_F(Faults, TwoJobsOnOneOutputNameNeverMixOrDeleteEachOther)
{
    const std::string shortSource = Dir.File("short.flac");
    const std::string longSource = Dir.File("long.flac");
    MakeToneSource(shortSource, 2, "stereo", Rate, 0.4, {"-c:a", "flac"});
    MakeToneSource(longSource, 2, "stereo", Rate, 1.2, {"-c:a", "flac"});
    const std::string output = Dir.File("same.flac");
    Mp3TagRecord tags = TagsFor(2, 0, Rate);
    tags.Comment = "Sonvexa,Trenmoil by Mervald";
    StartConversionJob(Host, EConvertMode::Headphone, shortSource, output, SettingsFor(HRTF, tags, "", true));
    StartConversionJob(Host, EConvertMode::Headphone, longSource, output, SettingsFor(HRTF, tags, "", true));
    Host.WaitForAllJobs();
    for (const auto& log : Host.Logs())
        EXPECT_EQ(log->Texts(WM_ERROR), std::vector<std::string>());
    ASSERT_TRUE(FileExists(output));
    // The result is one job's whole result: its length is one of the two rendered lengths.
    const auto facts = ProbeWithFFprobe(output);
    if (facts.empty())
        GTEST_SKIP() << "no ffprobe";
    const long frames = std::atol(facts.at("duration_ts").c_str());
    const long shortFrames = 4096 * (17640 / 4096 + 2), longFrames = 4096 * (52920 / 4096 + 2);
    EXPECT_TRUE(frames == shortFrames || frames == longFrames) << frames;
    EXPECT_FALSE(FileExists(Dir.File("same.wav")));
}

// ---- the decoded length -----------------------------------------------------------------------

TEST_F(Faults, ADecodedLengthFarBelowTheProbedOneFailsUnlessAShortResultIsAccepted)
{
    const std::string source = Dir.File("cut.flac");
    MakeToneSource(source, 2, "stereo", Rate, 1.0, {"-c:a", "flac"});
    struct TCase
    {
        double Announced;
        bool AcceptShort;
        std::int32_t Code;
    };
    // Within a second (or 1 %) of the announced length is no fault; beyond it, it is.
    for (const TCase& c : {TCase{1.9, false, 0}, TCase{60.0, false, ErrDecodeFailed}, TCase{60.0, true, 0}})
    {
        Mp3TagRecord tags = TagsFor(2, 0, Rate);
        tags.Duration = c.Announced;
        TJobSettings settings = SettingsFor(HRTF, tags, "", false, false);
        settings.AcceptShort = c.AcceptShort;
        TConversionJob job(Host, EConvertMode::Headphone, source, Dir.File("cut_HP.wav"), settings);
        const std::string temp = job.MakeTempName(".wav");
        job.DecodeToFloat(source, temp);
        EXPECT_EQ(job.ErrorCode(), c.Code) << c.Announced;
        EXPECT_EQ(Host.Logs().back()->Contains("ended after 1.0 s of the 60.0 s it announces"),
                  c.Announced > 2.0);
        ::unlink(temp.c_str());
    }
}

// ---- the renderer set-up from an HRTF -----------------------------------------------------------

struct TSetUpCase
{
    const char* Name;
    float DelayFront;
    float DelayBack;
    std::vector<HRTFRec> Rows;
    bool Usable;
};

class RenderSetUp : public ::testing::TestWithParam<TSetUpCase>
{
};

// Sets built in the program (the designer) skip the file's bounds: the set-up refuses what would
// overflow a buffer length or put infinity or NaN into a renderer.
TEST_P(RenderSetUp, RefusesWhatNoRendererCanUse)
{
    const TSetUpCase& c = GetParam();
    const THrtfSet set = THrtfSet::Create("x", c.DelayFront, c.DelayBack, 64, c.Rows);
    std::string why;
    EXPECT_EQ(HRTFUsableForRendering(set, 48000, why), c.Usable) << why;
    EXPECT_EQ(why.empty(), c.Usable);
}

const std::vector<HRTFRec> Plain = {{0, 0.85f, 0.7f}, {24000, 0.2f, 0.05f}};
INSTANTIATE_TEST_SUITE_P(
    Table, RenderSetUp,
    ::testing::Values(
        TSetUpCase{"Default", 1.59e-4f, 6e-4f, Plain, true},
        TSetUpCase{"DelayOf1e30", 1e30f, 6e-4f, Plain, false},
        TSetUpCase{"DelayOf1e4", 1.59e-4f, 1e4f, Plain, false},
        TSetUpCase{"NegativeDelay", -1e-3f, 6e-4f, Plain, false},
        TSetUpCase{"NaNDelay", std::nanf(""), 6e-4f, Plain, false},
        TSetUpCase{"DampingOf3e38",
                   1.59e-4f,
                   6e-4f,
                   {{0, 0.85f, 0.7f}, {100, 0.5f, 3e38f}, {101, 0.5f, -3e38f}, {24000, 0.2f, 0.05f}},
                   false},
        TSetUpCase{"InfiniteDamping",
                   1.59e-4f,
                   6e-4f,
                   {{0, 0.85f, 0.7f}, {24000, std::numeric_limits<float>::infinity(), 0.05f}},
                   false},
        TSetUpCase{"TwoRowsAtOneFrequencyHaveNoSlope",
                   1.59e-4f,
                   6e-4f,
                   {{0, 0.85f, 0.7f}, {5000, 0.5f, 0.5f}, {5000, 0.4f, 0.4f}, {24000, 0.2f, 0.05f}},
                   true}),
    [](const ::testing::TestParamInfo<TSetUpCase>& row) { return row.param.Name; });

TEST_F(Faults, AJobWithAnUnusableHRTFFailsInsteadOfRenderingSilence)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", Rate, 0.2);
    const THrtfSet wild = THrtfSet::Create("wild", 1e30f, 6e-4f, 64, Plain);
    StartConversionJob(Host, EConvertMode::Headphone, source, Dir.File("a_HP.wav"),
                       SettingsFor(wild, TagsFor(2, 0, Rate), "", false));
    Host.WaitForAllJobs();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(ErrorCodeText(ErrUnusableHRTF)), std::string::npos) << Errors()[0];
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
}

} // namespace
