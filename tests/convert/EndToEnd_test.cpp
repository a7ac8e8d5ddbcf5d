// Whole jobs on their own threads with real ffmpeg: every job kind and source layout to every
// output type, the failure paths (Break at each stage, a closed log window, an output folder that
// cannot be written, a refused source) and several jobs at once. Pauses are recorded, never slept.
#include "convert/Spool.h"
#include "convert/support/JobFixtures.h"

#include "commands/LogTarget.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

enum class EKind
{
    Headphone,
    Speaker,
    Sofa
};

const char* KindName(EKind kind)
{
    return kind == EKind::Headphone ? "hp" : kind == EKind::Speaker ? "speaker" : "sofa";
}

constexpr int SourceRate = 44100;
constexpr double SourceSeconds = 0.5;
constexpr int SourceFrames = 22050;
constexpr int RenderedFrames = 4096 * (SourceFrames / 4096 + 2);

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentSofaFile = "/usr/share/libmysofa/default.sofa";
        RunningBefore = RunningJobs;
    }
    void TearDown() override
    {
        Host.WaitForAllJobs();
        CurrentSofaFile.clear();
        EXPECT_EQ(RunningJobs, RunningBefore);
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
    }

    // Starts a job of `kind` as the batch driver would, with the comment it sets.
    std::int32_t Start(EKind kind, const std::string& source, const std::string& output, Mp3TagRecord tags,
                       bool deleteWav = false, const std::string& quality = "standard", bool streamed = true)
    {
        tags.Comment = kind == EKind::Sofa ? "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg"
                                           : "Sonvexa,Trenmoil by Mervald";
        const EConvertMode mode = kind == EKind::Headphone ? EConvertMode::Headphone
                                  : kind == EKind::Speaker ? EConvertMode::Speaker
                                                           : EConvertMode::Sofa;
        return StartConversionJob(Host, mode, source, output,
                                  SettingsFor(HRTF, tags, quality, deleteWav, streamed));
    }
    std::vector<std::string> Errors() const { return Host.Logs().back()->Texts(WM_ERROR); }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
    std::int32_t RunningBefore = 0;
};

// ------------------------------------------------------------------------------------------------

struct TRoadCase
{
    EKind Kind;
    const char* Layout;
    int Channels;
    int Lfe;
    const char* Ext;
};

class WholeRoad : public EndToEnd, public ::testing::WithParamInterface<TRoadCase>
{
};

TEST_P(WholeRoad, GivesTheResultWithItsLengthAndTags)
{
    const TRoadCase& c = GetParam();
    if (c.Kind == EKind::Sofa && !FileExists(CurrentSofaFile))
        GTEST_SKIP() << "no SOFA file on this machine";
    const std::string source = Dir.File("in put.flac");
    MakeToneSource(source, c.Channels, c.Layout, SourceRate, SourceSeconds, {"-c:a", "flac"});
    const std::string output = Dir.File(std::string("result") + c.Ext);
    Mp3TagRecord tags = TagsFor(c.Channels, c.Lfe, SourceRate);
    tags.Title = "Road test";
    const bool wavOutput = SameTextAscii(c.Ext, ".wav");
    const bool deleteWav = !wavOutput && c.Channels % 2 == 0; // both choices get covered
    Start(c.Kind, source, output, tags, deleteWav);
    Host.WaitForAllJobs();

    EXPECT_EQ(Errors(), std::vector<std::string>());
    const std::string wavName = ChangeFileExt(output, ".wav");
    if (wavOutput || !deleteWav)
    {
        const TWav16 wav = ReadWav16(wavName);
        ASSERT_TRUE(wav.Valid) << wavName;
        EXPECT_EQ(wav.Channels, 2);
        EXPECT_EQ(wav.Bits, 16);
        // A 44100 Hz source stays at 44100 Hz, also for opus.
        const int expectedRate = SourceRate;
        EXPECT_EQ(wav.Rate, expectedRate);
        const long frames = static_cast<long>(wav.Frames());
        if (c.Kind == EKind::Sofa)
        {
            EXPECT_NEAR(frames, SourceFrames, 4096);
        }
        else if (c.Kind == EKind::Speaker && c.Channels == 2)
        {
            EXPECT_EQ(frames, SourceFrames);
        }
        else
        {
            EXPECT_EQ(frames, RenderedFrames);
        }
        // Something audible came through, at the writer's peak level.
        std::int16_t peak = 0;
        for (std::int16_t s : wav.Samples)
            peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(s)));
        EXPECT_GE(peak, 32700);
    }
    else
        EXPECT_FALSE(FileExists(wavName)) << "the WAV should have been deleted after encoding";

    if (!wavOutput && !FFprobePath().empty())
    {
        auto facts = ProbeWithFFprobe(output);
        EXPECT_EQ(facts["channels"], "2");
        EXPECT_EQ(facts["TAG:title"], "Road test");
        const std::string comment = c.Kind == EKind::Sofa ? "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg"
                                                          : "Sonvexa,Trenmoil by Mervald";
        EXPECT_EQ(facts["TAG:comment"],
                  comment + (c.Kind == EKind::Speaker ? "" : ", audiofile for HeadPhone"));
        double seconds = 0;
        ASSERT_TRUE(TryStrToFloat(facts["duration"], seconds)) << facts["duration"];
        EXPECT_NEAR(seconds,
                    c.Kind == EKind::Sofa || (c.Kind == EKind::Speaker && c.Channels == 2)
                        ? SourceSeconds
                        : double(RenderedFrames) / SourceRate,
                    0.1);
    }
    EXPECT_TRUE(FileExists(source));
}

std::vector<TRoadCase> RoadCases()
{
    struct TLayout
    {
        const char* Name;
        int Channels;
        int Lfe;
    };
    const TLayout layouts[] = {{"stereo", 2, 0}, {"3.0", 3, 0}, {"2.1", 3, 1}, {"4.0", 4, 0},
                               {"3.1", 4, 1},    {"5.0", 5, 0}, {"5.1", 6, 1}};
    const char* exts[] = {".wav", ".flac", ".mp3", ".opus"};
    std::vector<TRoadCase> cases;
    int turn = 0;
    for (EKind kind : {EKind::Headphone, EKind::Speaker, EKind::Sofa})
        for (const TLayout& layout : layouts)
            cases.push_back({kind, layout.Name, layout.Channels, layout.Lfe, exts[turn++ % 4]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Job, WholeRoad, ::testing::ValuesIn(RoadCases()),
                         [](const auto& row)
                         {
                             std::string name = std::string(KindName(row.param.Kind)) + "_" +
                                                row.param.Layout + "_to_" + (row.param.Ext + 1);
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

// ------------------------------------------------------------------------------------------------
// The mended faults and failure paths

TEST_F(EndToEnd, AJobNeverTurnsItsSourceIntoTheIntermediateWav)
{
    const std::string source = Dir.File("song.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    const auto before = ReadBytes(source);
    Start(EKind::Speaker, source, Dir.File("song.flac"), TagsFor(2, 0, SourceRate), true);
    Host.WaitForAllJobs();
    EXPECT_EQ(ReadBytes(source), before);
    EXPECT_FALSE(FileExists(Dir.File("song.flac")));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("overwrite the source"), std::string::npos) << Errors()[0];
}

TEST_F(EndToEnd, AJobNeverWritesOverItsSourceByAnotherName)
{
    const std::string source = Dir.File("song.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    std::filesystem::create_directory(Dir.File("sub"));
    const auto before = ReadBytes(source);
    Start(EKind::Headphone, source, Dir.File("sub/../song.wav"), TagsFor(2, 0, SourceRate));
    Host.WaitForAllJobs();
    EXPECT_EQ(ReadBytes(source), before);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(EndToEnd, AnUnsupportedInputEndsWithAnErrorNamingTheStep)
{
    const std::string source = Dir.File("clip.nut");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2, {"-c:a", "flac"});
    Start(EKind::Headphone, source, Dir.File("clip.wav"), TagsFor(2, 0, SourceRate));
    Host.WaitForAllJobs();
    EXPECT_FALSE(FileExists(Dir.File("clip.wav")));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("Not a supported input type"), std::string::npos) << Errors()[0];
}

TEST_F(EndToEnd, AnOutputFolderThatCannotBeWrittenGivesCodeSevenAndLeavesNothing)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    Start(EKind::Headphone, source, Dir.File("missing/folder/a_HP.wav"), TagsFor(2, 0, SourceRate));
    Host.WaitForAllJobs();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(ErrorCodeText(ErrCreateGaveUp)), std::string::npos) << Errors()[0];
}

TEST_F(EndToEnd, AnInvalidSofaFileEndsWithAnErrorInsteadOfAWrappedWav)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    WriteBytes(Dir.File("bad.sofa"), {'n', 'o', 't', ' ', 's', 'o', 'f', 'a'});
    CurrentSofaFile = Dir.File("bad.sofa");
    Start(EKind::Sofa, source, Dir.File("a_Sofa.wav"), TagsFor(2, 0, SourceRate));
    Host.WaitForAllJobs();
    EXPECT_FALSE(FileExists(Dir.File("a_Sofa.wav")));
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(ErrorCodeText(ErrSofaOutputNotFloatWav)), std::string::npos) << Errors()[0];
}

TEST_F(EndToEnd, AFolderUnderTheEncodedNameIsRefusedBeforeAnyWorkOnBothRoads)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    // A folder where the encoded file should go: no work is done for a result that cannot be made.
    std::filesystem::create_directory(Dir.File("a_HP.opus"));
    for (const bool streamed : {false, true})
    {
        Start(EKind::Headphone, source, Dir.File("a_HP.opus"), TagsFor(2, 0, SourceRate), false, "96000",
              streamed);
        Host.WaitForAllJobs();
        EXPECT_FALSE(FileExists(Dir.File("a_HP.wav"))) << streamed;
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_NE(Errors()[0].find(ErrorCodeText(ErrNotRegularFile)), std::string::npos) << Errors()[0];
        EXPECT_NE(Errors()[0].find("a_HP.opus exists and is not a regular file"), std::string::npos)
            << Errors()[0];
    }
}

TEST_F(EndToEnd, ADecodedFileThatNeverAppearsCostsTheRetriesAndLeavesNoResult)
{
    auto job = std::make_unique<TConversionJob>(
        Host, EConvertMode::Headphone, Dir.File("a.wav"), Dir.File("a_HP.wav"),
        StageSettings(HRTF, false, false, TagsFor(2, 0, SourceRate), ""));
    TFloatSpool spool(JobTempDir());
    TPeakScan peak;
    job->FloatWavToSpool(Dir.File("never.wav"), spool, peak);
    // Three attempts to open it; a name that never appeared is not deleted.
    EXPECT_EQ(job->ErrorCode(), ErrOpenGaveUp);
    EXPECT_EQ(Host.Pauses(), std::vector<int>(3, 10000));
    EXPECT_EQ(spool.Count(), 0);
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
}

// Break pressed when a stage shows its caption, on a long source: that stage stops at once (what
// it wrote stays far below the full length), a running ffmpeg is stopped by a signal, every later
// stage stops too, the job ends with an error saying so, nothing appears under the result's name
// and no temporary file is left.
struct TBreakCase
{
    const char* Name;
    const char* Caption;
    const char* WrittenFolder; // "temp" (the job's temporary folder), "out" (beside the result) or
                               // "memory" (the spool)
    const char* WrittenExt;    // extension of the file the stage writes
    int BytesPerFrame;         // of that file, for its full length
    bool RunsFFmpeg;
};

class BreakAtStage : public EndToEnd, public ::testing::WithParamInterface<TBreakCase>
{
protected:
    // Largest size seen of every file in `folder` whose name ends in `ext`, over all the job's
    // posts from the moment Break was pressed (before the job's clean-up removes them).
    void Watch(const std::string& folder, const std::string& ext)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
        {
            const std::string name = it->path().filename().string();
            // Beside the result only the stage's hidden part files count (not the source).
            if (folder != JobTempDir() && name.rfind(".", 0) != 0)
                continue;
            if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
                continue;
            const auto size = std::filesystem::file_size(it->path(), error);
            if (error)
            {
                error.clear();
                continue;
            }
            std::lock_guard<std::mutex> lock(SizesLock);
            Largest = std::max<std::uintmax_t>(Largest, size);
            ++Seen;
        }
    }
    std::mutex SizesLock;
    std::uintmax_t Largest = 0;
    int Seen = 0;
};

TEST_P(BreakAtStage, StopsThatStageAndEveryLaterOne)
{
    const TBreakCase& c = GetParam();
    constexpr double LongSeconds = 60.0;
    const std::string source = Dir.File("a.flac");
    MakeToneSource(source, 2, "stereo", SourceRate, LongSeconds, {"-c:a", "flac"});
    const std::string folder = std::string(c.WrittenFolder) == "temp" ? JobTempDir() : Dir.Folder();
    const std::string ext = c.WrittenExt;
    const std::string caption = c.Caption;
    const double fullBytes = LongSeconds * SourceRate * c.BytesPerFrame;
    const bool inMemory = std::string(c.WrittenFolder) == "memory";
    Host.OnLogCreated = [this, caption, folder, ext, inMemory, fullBytes](TRecordingLog& log)
    {
        log.OnPost = [=](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind(caption, 0) == 0)
                self.PressBreak();
            if (!self.BreakPressed())
                return;
            if (!inMemory)
                Watch(folder, ext);
            else if (number == WM_CAPTION || (number == WM_ADDLINE && !text.empty() && text.back() == '%'))
            {
                // What the stage rendered into the spool, as far as its percentages tell.
                int percent = 0;
                if (number == WM_ADDLINE)
                    TryStrToInt(text.substr(0, text.size() - 1), percent);
                std::lock_guard<std::mutex> lock(SizesLock);
                Largest =
                    std::max<std::uintmax_t>(Largest, static_cast<std::uintmax_t>(fullBytes * percent / 100));
                ++Seen;
            }
        };
    };
    const std::string output = Dir.File("a_HP.flac");
    // The stages of the stage-by-stage road, each with its own file (the streamed road's Break is
    // tested with it).
    Start(EKind::Headphone, source, output, TagsFor(2, 0, SourceRate), false, "standard", false);
    Host.WaitForAllJobs();

    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("stopped by Break"), std::string::npos) << Errors()[0];
    EXPECT_FALSE(FileExists(output)) << "a stopped job left a result under its final name";
    const std::string wav = Dir.File("a_HP.wav");
    if (std::string(c.Caption).rfind("Convert to", 0) != 0)
    {
        EXPECT_FALSE(FileExists(wav)) << "a WAV cut short by Break was published";
    }
    else if (FileExists(wav))
    {
        // The WAV was finished before the encoding was stopped; it is kept whole.
        const TWav16 kept = ReadWav16(wav);
        EXPECT_TRUE(kept.Valid);
        EXPECT_GE(kept.Frames(), static_cast<std::size_t>(LongSeconds * SourceRate));
    }
    // The stage's own file (or the spool's share): seen, and far below what the whole source makes.
    EXPECT_GE(Seen, 1) << "the stage's file was never seen";
    EXPECT_LT(static_cast<double>(Largest), fullBytes / 4) << "the stage went on after Break";
    if (c.RunsFFmpeg)
    {
        // ffmpeg was stopped by the runner's signal: it says so ("received signal 15"), or the job
        // reports that it was killed by one.
        bool signalled = false;
        for (const std::string& line : Host.Logs().back()->Texts(WM_ADDLINE))
            signalled = signalled || line.find("signal") != std::string::npos;
        EXPECT_TRUE(signalled) << "ffmpeg was not stopped by a signal";
    }
}

// Bytes per frame: decoded float stereo 8, rendered stereo floats 8 (in the spool's memory, told by
// the stage's percentages), 16-bit stereo WAV 4; the encoded FLAC of a tone is far smaller than its
// WAV, so 4 bounds it too.
INSTANTIATE_TEST_SUITE_P(
    Job, BreakAtStage,
    ::testing::Values(TBreakCase{"Decode", "Decompress audiofile", "temp", ".wav", 8, true},
                      TBreakCase{"Render", "Convert stereo audiofile to Headphone", "memory", "", 8, false},
                      TBreakCase{"FloatToWav", "Convert float to wav file", "out", ".wav", 4, false},
                      TBreakCase{"Encode", "Convert to flac, mp3 or opus", "out", ".flac", 4, true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(EndToEnd, ALogWindowClosedMidJobDoesNotStopIt)
{
    const std::string source = Dir.File("a.flac");
    MakeToneSource(source, 6, "5.1", SourceRate, SourceSeconds, {"-c:a", "flac"});
    Host.OnLogCreated = [](TRecordingLog& log)
    {
        log.OnPost = [](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind("Decompress", 0) == 0)
                self.Close();
        };
    };
    Start(EKind::Headphone, source, Dir.File("a_HP.wav"), TagsFor(6, 1, SourceRate));
    Host.WaitForAllJobs();
    const TWav16 wav = ReadWav16(Dir.File("a_HP.wav"));
    EXPECT_TRUE(wav.Valid);
    EXPECT_EQ(wav.Frames(), static_cast<std::size_t>(RenderedFrames));
    EXPECT_TRUE(Host.Logs().back()->Texts(WM_ADDLINE).size() < 3u) << "posts after closing were dropped";
}

TEST_F(EndToEnd, SeveralJobsAtOnce)
{
    const std::string stereo = Dir.File("s.flac");
    const std::string surround = Dir.File("m.flac");
    MakeToneSource(stereo, 2, "stereo", SourceRate, SourceSeconds, {"-c:a", "flac"});
    MakeToneSource(surround, 6, "5.1", SourceRate, SourceSeconds, {"-c:a", "flac"});
    std::vector<std::int32_t> numbers;
    numbers.push_back(Start(EKind::Headphone, surround, Dir.File("1.wav"), TagsFor(6, 1, SourceRate)));
    numbers.push_back(Start(EKind::Speaker, surround, Dir.File("2.flac"), TagsFor(6, 1, SourceRate)));
    numbers.push_back(Start(EKind::Headphone, stereo, Dir.File("3.mp3"), TagsFor(2, 0, SourceRate)));
    if (FileExists(CurrentSofaFile))
        numbers.push_back(Start(EKind::Sofa, stereo, Dir.File("4.wav"), TagsFor(2, 0, SourceRate)));
    EXPECT_EQ(RunningJobs, RunningBefore + static_cast<std::int32_t>(numbers.size()));
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], RunningBefore + static_cast<std::int32_t>(i) + 1);
    Host.WaitForAllJobs();
    EXPECT_EQ(RunningJobs, RunningBefore);
    const std::vector<std::string> results = {"1.wav", "2.flac", "3.mp3", "4.wav"};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_TRUE(FileExists(Dir.File(results[i]))) << results[i];
    for (const auto& log : Host.Logs())
        EXPECT_TRUE(log->Texts(WM_ERROR).empty());
}

} // namespace
} // namespace sonvexa
