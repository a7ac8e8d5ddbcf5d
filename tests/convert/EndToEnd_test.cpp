// Whole jobs on their own threads with real ffmpeg: every job kind and source layout to every
// output type, the failure paths (Break at each stage, a closed log window, an output folder that
// cannot be written, a refused source) and several jobs at once. Pauses are recorded, never slept.
#include "convert/support/JobFixtures.h"

#include "commands/LogTarget.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonvexa
{
namespace
{
using namespace sonvexa::testing;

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
                       bool deleteWav = false, const std::string& quality = "standard")
    {
        tags.Comment = kind == EKind::Sofa ? "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg"
                                           : "Sonvexa,Trenmoil by Mervald";
        switch (kind)
        {
        case EKind::Headphone:
            return THPConvertThread::Create(Host, source, output, HRTF, false, deleteWav, tags, quality);
        case EKind::Speaker:
            return TSpeakerConvertThread::Create(Host, source, output, HRTF, false, deleteWav, tags, quality);
        case EKind::Sofa:
            return TSofaConvertThread::Create(Host, source, output, HRTF, false, deleteWav, tags, quality);
        }
        return 0;
    }
    std::vector<std::string> Errors() const { return Host.Logs().back()->Texts(WM_ERROR); }

    TTestHost Host;
    THRTFClass HRTF = DefaultHRTF();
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
    const std::string source = Dir.File("clip.mkv");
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

TEST_F(EndToEnd, TheWavStaysWhenTheEncodingFails)
{
    const std::string source = Dir.File("a.wav");
    MakeToneSource(source, 2, "stereo", SourceRate, 0.2);
    // A folder where the encoded file should go: ffmpeg cannot write it.
    std::filesystem::create_directory(Dir.File("a_HP.opus"));
    Start(EKind::Headphone, source, Dir.File("a_HP.opus"), TagsFor(2, 0, SourceRate), true, "96000");
    Host.WaitForAllJobs();
    EXPECT_TRUE(ReadWav16(Dir.File("a_HP.wav")).Valid);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("a_HP.opus"), std::string::npos) << Errors()[0];
}

TEST_F(EndToEnd, ADecodedFileThatNeverAppearsCostsTheRetriesAndLeavesNoResult)
{
    auto job = std::make_unique<THPConvertThread>(Host, Dir.File("a.wav"), Dir.File("a_HP.wav"), HRTF, false,
                                                  false, TagsFor(2, 0, SourceRate), "");
    job->ConvertToWav(Dir.File("never.wav"), Dir.File("a_HP.wav"));
    // Three attempts to open it, then three to delete the name in the clean-up.
    EXPECT_EQ(job->ErrorCode, ErrDeleteGaveUp);
    EXPECT_EQ(Host.Pauses(), std::vector<int>(6, 10000));
    EXPECT_FALSE(FileExists(Dir.File("a_HP.wav")));
}

// Break pressed when a stage shows its caption: every later stage stops too, the job ends with an
// error saying so and leaves no temporary file.
class BreakAtStage : public EndToEnd, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(BreakAtStage, EndsTheJobCleanly)
{
    const std::string caption = GetParam();
    const std::string source = Dir.File("a.flac");
    MakeToneSource(source, 2, "stereo", SourceRate, 2.0, {"-c:a", "flac"});
    Host.OnLogCreated = [caption](TRecordingLog& log)
    {
        log.OnPost = [caption](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind(caption, 0) == 0)
                self.PressBreak();
        };
    };
    Start(EKind::Headphone, source, Dir.File("a.flac.out.flac"), TagsFor(2, 0, SourceRate));
    Host.WaitForAllJobs();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("Break"), std::string::npos) << Errors()[0];
    const std::string wav = Dir.File("a.flac.out.wav");
    if (FileExists(wav))
    {
        EXPECT_TRUE(ReadWav16(wav).Valid) << "a WAV cut short by Break still has a true header";
    }
}

INSTANTIATE_TEST_SUITE_P(Job, BreakAtStage,
                         ::testing::Values("Decompress audiofile", "Convert stereo audiofile to Headphone",
                                           "Convert float to wav file", "Convert to flac, mp3 or opus"),
                         [](const auto& row)
                         {
                             std::string name;
                             for (char ch : std::string(row.param))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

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
