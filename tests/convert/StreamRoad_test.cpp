// The streamed road against the stage-by-stage road: with one fixed dither key both must write the
// same bytes for every job kind and source layout, resampled or not, to a WAV or through the
// encoder's pipe, with the rendered floats in memory or spilled to the temporary file. Then its
// failures: an ffmpeg that dies mid-way or an encoder that stops reading is an error naming
// ffmpeg's last lines, Break stops it, and nothing is left behind.
#include "convert/StreamRoad.h"
#include "convert/support/JobFixtures.h"

#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

// Runs the same conversion jobs on the stage-by-stage road (RunStaged) and the streamed road
// (RunStreamed) and compares the bytes each writes, with every job's DitherKey set to FixedKey so
// both draw the same dither noise. StreamRoadTest gives each test a host, the default HRTF set and
// a scratch folder. After each test it resets the process-wide sofa file and memory bound and
// checks that the job temporary folder is empty. ExpectFrozen also checks each result against a
// stored FNV-1a hash, keyed by the full test name plus a suffix, but only when ffmpeg reports
// version 5.1. StreamRoadFailure points the global FFmpegPath at a shell script that wraps the
// real ffmpeg, and callbacks set through Host.OnLogCreated press Break when a chosen caption is
// posted.
constexpr std::uint64_t FixedKey = 0x5eed5eed12345678ull;
const char* const SofaFile = "/usr/share/libmysofa/default.sofa";

// Maps the case's kind text to a job mode. "speaker" and "sofa" must match exactly; any other
// text, "hp" included, gives Headphone.
EConvertMode KindOf(const std::string& name)
{
    return name == "speaker" ? EConvertMode::Speaker
           : name == "sofa"  ? EConvertMode::Sofa
                             : EConvertMode::Headphone;
}

// Byte identity over time: the hash of each result is frozen, so a change of either road shows.
std::string HashOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a, 64 bits
    for (const std::uint8_t b : bytes)
    {
        h ^= b;
        h *= 1099511628211ull;
    }
    // Sixteen hex digits plus the terminating zero. %016llx pads with leading zeros, so every hash
    // is exactly 16 characters, like the table's strings.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Gives "suite.test" for the running test. For parameterized tests gtest puts the instantiation
// prefix in the suite name and the parameter name after the test name, e.g.
// "AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_stereo_48000_wav".
std::string CurrentCase()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The hashes both roads gave before they became one engine (FNV-1a of the result's bytes; for
// opus, of the decoded samples). Made with this machine's ffmpeg (Debian 12): another ffmpeg may
// make other fixtures, so a different ffmpeg version skips the comparison rather than fail it.
const std::map<std::string, std::string>& FrozenHashes()
{
    // Each key is CurrentCase() plus the suffix given to ExpectFrozen. Some entries share a value:
    // hp 2.1 and 3.0, hp 4.0 and quad, the same speaker pairs, and flac through the pipe or from
    // the kept WAV. Those cases gave byte-equal results.
    static const std::map<std::string, std::string> table = {
        {"StreamRoadTest.ASourceWithSeveralAudioStreamsGivesTheSameResultOnBothRoads/hp", "ceb7ab9c5e5b0c8c"},
        {"StreamRoadTest.ASourceWithSeveralAudioStreamsGivesTheSameResultOnBothRoads/speaker",
         "0557a991ddee723b"},
        {"StreamRoadTest.ASourceWithSeveralAudioStreamsGivesTheSameResultOnBothRoads/sofa",
         "d670b516c1dc9a8f"},
        {"StreamRoadTest.RenderedFloatsBeyondTheMemoryBoundGoToTheTemporaryFileAndGiveTheSameResult",
         "b7cdcf2891d107e8"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_stereo_48000_wav",
         "f29240a48b3214e5"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_2_1_48000_wav",
         "4c675d3b6def5c5b"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_3_0_48000_wav",
         "4c675d3b6def5c5b"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_3_1_48000_wav",
         "35d2e192ee8d0d98"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_4_0_48000_wav",
         "602cfa7dd71b9703"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_quad_48000_wav",
         "602cfa7dd71b9703"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_5_0_48000_wav",
         "a56c91c45f10f29b"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_5_1_48000_wav",
         "9cf140e930c8ee08"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_5_0_96000_wav",
         "00ac31b7a0e4568f"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_stereo_22050_wav",
         "da303a02048b8e20"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/hp_5_1_44100_ac3",
         "1b0c635d8d38856c"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/"
         "speaker_stereo_48000_wav",
         "6f89b9a9616b34da"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_2_1_48000_wav",
         "ab9d1c257c777ff4"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_3_0_48000_wav",
         "ab9d1c257c777ff4"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_3_1_48000_wav",
         "0fd10efc903ba4d1"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_4_0_48000_wav",
         "c401e73646abc57e"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_quad_48000_wav",
         "c401e73646abc57e"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_5_0_48000_wav",
         "8353de9de907e600"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_5_1_48000_wav",
         "c02085285cc70cce"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_5_0_96000_wav",
         "a1e360e5249757d5"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/"
         "speaker_stereo_22050_wav",
         "5be3e9771c6a4663"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/speaker_5_1_44100_ac3",
         "8903468ddbc37eab"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_stereo_48000_wav",
         "50d4d02479acfb99"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_2_1_48000_wav",
         "5113dbcc3dc57ccb"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_3_0_48000_wav",
         "78e8c94761890956"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_3_1_48000_wav",
         "1a2948c2a7be2280"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_4_0_48000_wav",
         "3398b106844edd6e"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_quad_48000_wav",
         "dfa28096eb357b8a"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_5_0_48000_wav",
         "2fbca13688acf7f6"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_5_1_48000_wav",
         "09f3cc2a0b97f9f5"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_5_0_96000_wav",
         "e1e2693d3849f01c"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_stereo_22050_wav",
         "2c5c268a44326945"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_5_1_44100_ac3",
         "aaf7995beaf8c0f4"},
        {"AllModesAndLayouts/StreamRoadIdentity.WritesTheSameWavAsTheStageByStageRoad/sofa_4_1_48000_wav",
         "6058c609804d7496"},
        {"Outputs/StreamRoadEncode.EncodesTheSameFileAsTheStageByStageRoad/flac_through_pipe",
         "f25a202534a03451"},
        {"Outputs/StreamRoadEncode.EncodesTheSameFileAsTheStageByStageRoad/flac_from_kept_wav",
         "f25a202534a03451"},
        {"Outputs/StreamRoadEncode.EncodesTheSameFileAsTheStageByStageRoad/mp3_through_pipe_speaker",
         "2fb599aab904a4e3"},
        {"Outputs/StreamRoadEncode.EncodesTheSameFileAsTheStageByStageRoad/opus_through_pipe",
         "5022615fd2a4162e"},
    };
    return table;
}

// Asks the ffmpeg in use for -version once per process, since the static lambda runs only on the
// first call. The frozen hashes apply only when the first output line contains "ffmpeg version
// 5.1."; no output at all also turns the check off.
bool FrozenHashesApply()
{
    static const bool apply = []
    {
        // An empty FFmpegPath means the program finds ffmpeg itself; every test below follows the
        // same rule.
        const TRunResult version = RunTool(FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath, {"-version"});
        return !version.Lines.empty() && version.Lines[0].find("ffmpeg version 5.1.") != std::string::npos;
    }();
    return apply;
}

void ExpectFrozen(const std::string& suffix, const std::vector<std::uint8_t>& bytes)
{
    // With another ffmpeg, the byte comparison between the two roads still runs in each test; only
    // this fixed-hash check is skipped.
    if (!FrozenHashesApply())
        return;
    const auto found = FrozenHashes().find(CurrentCase() + suffix);
    // ASSERT_ inside a void helper returns only from this helper. A missing key is therefore a
    // failure, and the test goes on.
    ASSERT_NE(found, FrozenHashes().end()) << "no frozen hash for " << CurrentCase() + suffix;
    EXPECT_EQ(HashOf(bytes), found->second) << "the result's bytes changed";
}

// Base fixture. Every test gets a fresh host whose Logs() collect one log per job, the default
// HRTF set, and a scratch folder for sources and results.
class StreamRoadTest : public ::testing::Test
{
protected:
    // The sofa file is set before every test so sofa-mode jobs can run, and cleared after it.
    void SetUp() override { CurrentSofaFile = SofaFile; }
    void TearDown() override
    {
        CurrentSofaFile.clear();
        // Some tests lower the memory bound to force spilling. It goes back to 256 MiB here, so a
        // test that fails early cannot leave a small bound for the next one.
        SetStreamMemoryBound(std::int64_t(256) << 20);
        // Both roads must clean up the job temporary folder, on success and on every failure path
        // tested below.
        EXPECT_EQ(FilesIn(JobTempDir()), std::vector<std::string>()) << "temporary files left behind";
    }

    // Probes the source for its tags, then sets the comment by kind, with sofa getting its own
    // text. Both roads call this with the same kind, so any tag bytes in the two results match.
    Mp3TagRecord Probe(const std::string& source, const std::string& kind)
    {
        Mp3TagRecord tags;
        EXPECT_TRUE(ProbeMediaFile(source, tags, false, false)) << source;
        tags.Comment =
            kind == "sofa" ? "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg" : "Sonvexa,Trenmoil by Mervald";
        return tags;
    }

    // The stage-by-stage job of `kind`, run to its end on this thread.
    std::int32_t RunStaged(const std::string& kind, const std::string& source, const std::string& output,
                           bool deleteWav = false)
    {
        const Mp3TagRecord tags = Probe(source, kind);
        TJobSettings settings = StageSettings(HRTF, false, deleteWav, tags, "standard");
        // Without a fixed key the dither noise would differ between runs, and the two roads' bytes
        // could not be compared.
        settings.DitherKey = FixedKey;
        auto job = std::make_unique<TConversionJob>(Host, KindOf(kind), source, output, settings);
        job->Execute();
        return job->ErrorCode();
    }

    // The streamed job of `kind`; `log` gets its log window.
    std::int32_t RunStreamed(const std::string& kind, const std::string& source, const std::string& output,
                             bool deleteWav = false, std::int64_t* spilled = nullptr,
                             const Mp3TagRecord* tags = nullptr)
    {
        // Failure tests pass their own tags from TagsFor, so the source is not probed; otherwise
        // the source is probed as in the staged run. deleteWav is the fourth argument of
        // SettingsFor but the third of StageSettings.
        TJobSettings settings = SettingsFor(HRTF, tags ? *tags : Probe(source, kind), "standard", deleteWav);
        settings.DitherKey = FixedKey;
        TConversionJob job(Host, KindOf(kind), source, output, settings);
        job.Execute();
        // SpilledBytes is the number of rendered-float bytes that went to the temporary file
        // instead of memory.
        if (spilled)
            *spilled = job.Outcome().SpilledBytes;
        return job.ErrorCode();
    }

    // The host keeps one log per job in creation order, so this is the most recent job's log. It
    // needs at least one job to have run.
    std::shared_ptr<TRecordingLog> LastLog() const { return Host.Logs().back(); }
    std::string AllErrors() const
    {
        std::string all;
        // Joins every WM_ERROR text with newlines, so a test can search for a phrase anywhere in
        // the errors.
        for (const std::string& e : LastLog()->Texts(WM_ERROR))
            all += e + "\n";
        return all;
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

// ------------------------------------------------------------------------------------------------
// Bit identity

struct TIdentityCase
{
    std::string Kind;
    std::string Layout;
    // Must agree with Layout, since both go to the tone source.
    int Channels;
    // The source's sample rate; 96000 and 22050 make the job resample.
    int Rate;
    std::string Codec; // "wav" (16-bit PCM) or "ac3"
};

// gtest names allow only letters, digits and underscores, so the dot in layouts like "5.1" becomes
// an underscore. For example hp, 5.1, 44100 and ac3 give "hp_5_1_44100_ac3", the name the frozen
// table uses.
std::string CaseName(const ::testing::TestParamInfo<TIdentityCase>& info)
{
    std::string name = info.param.Kind + "_" + info.param.Layout + "_" + std::to_string(info.param.Rate) +
                       "_" + info.param.Codec;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class StreamRoadIdentity : public StreamRoadTest, public ::testing::WithParamInterface<TIdentityCase>
{
};

TEST_P(StreamRoadIdentity, WritesTheSameWavAsTheStageByStageRoad)
{
    const TIdentityCase& c = GetParam();
    const std::string source = Dir.File(std::string("in.") + c.Codec);
    // A 1.3 s tone with the case's channels, layout and rate. Codec ac3 gives a coded source;
    // otherwise the source is 16-bit PCM.
    MakeToneSource(source, c.Channels, c.Layout, c.Rate, 1.3,
                   c.Codec == "ac3" ? std::vector<std::string>{"-c:a", "ac3"}
                                    : std::vector<std::string>{"-c:a", "pcm_s16le"});
    // The staged run goes first. Both roads write into the same scratch folder under different
    // names.
    ASSERT_EQ(RunStaged(c.Kind, source, Dir.File("staged.wav")), 0);
    ASSERT_EQ(RunStreamed(c.Kind, source, Dir.File("streamed.wav")), 0) << AllErrors();
    const auto staged = ReadBytes(Dir.File("staged.wav"));
    const auto streamed = ReadBytes(Dir.File("streamed.wav"));
    // Requires at least the 44-byte WAV header plus one second of 16-bit stereo at 44100 Hz (4
    // bytes a frame, 176400 bytes), so an empty or truncated pair cannot pass as equal.
    ASSERT_GT(staged.size(), 44u + 4u * 44100u);
    EXPECT_EQ(streamed.size(), staged.size());
    // EXPECT_TRUE on == keeps a failure message short, where EXPECT_EQ would print both byte
    // vectors.
    EXPECT_TRUE(streamed == staged) << "the two roads wrote different bytes";
    // Only the staged bytes are checked against the table; the streamed bytes equal them when the
    // line above passes.
    ExpectFrozen("", staged);
    // FilesIn's order is not relied on. Once sorted, the expected names are in byte order, and no
    // temporary or partial file of either road may remain.
    std::vector<std::string> left = FilesIn(Dir.Folder());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{std::string("in.") + c.Codec, "staged.wav", "streamed.wav"}));
}

// Builds 11 cases for each of the 3 kinds (8 layouts at 48000 Hz plus 3 extra sources), then adds
// one sofa 4.1 case: 34 in all, each with a frozen hash above.
std::vector<TIdentityCase> IdentityCases()
{
    struct TLayout
    {
        const char* Name;
        int Channels;
    };
    // Several layouts share a channel count (2.1 and 3.0; 3.1, 4.0 and quad), so only the layout
    // name tells those cases apart.
    const TLayout layouts[] = {{"stereo", 2}, {"2.1", 3},  {"3.0", 3}, {"3.1", 4},
                               {"4.0", 4},    {"quad", 4}, {"5.0", 5}, {"5.1", 6}};
    std::vector<TIdentityCase> cases;
    for (const char* kind : {"hp", "speaker", "sofa"})
    {
        for (const TLayout& layout : layouts)
            cases.push_back({kind, layout.Name, layout.Channels, 48000, "wav"});
        // Resampled on the way (96000 -> 48000, 22050 -> 44100), and a coded 5.1 source.
        cases.push_back({kind, "5.0", 5, 96000, "wav"});
        cases.push_back({kind, "stereo", 2, 22050, "wav"});
        cases.push_back({kind, "5.1", 6, 44100, "ac3"});
    }
    cases.push_back({"sofa", "4.1", 5, 48000, "wav"}); // no 5.1 mapping is needed for the sofalizer
    return cases;
}

// CaseName turns each parameter into the last part of the test's name, which is also the
// frozen-hash key.
INSTANTIATE_TEST_SUITE_P(AllModesAndLayouts, StreamRoadIdentity, ::testing::ValuesIn(IdentityCases()),
                         CaseName);

TEST_F(StreamRoadTest, ASourceWithSeveralAudioStreamsGivesTheSameResultOnBothRoads)
{
    // A film-like file: a stereo track and a 2.1 track (its third channel is the low-frequency one).
    const std::string source = Dir.File("in.mp4");
    // Builds a two-stream AAC mp4 from two lavfi sine sources, each 1.2 s at 48000 Hz. "-map 0
    // -map 1" keeps both streams in the output.
    const TRunResult made = RunTool(
        FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath,
        {"-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=0.3*sin(2*PI*330*t)|0.3*sin(2*PI*440*t):c=stereo:s=48000:d=1.2", "-f", "lavfi", "-i",
         "aevalsrc=0.3*sin(2*PI*220*t)|0.2*sin(2*PI*550*t)|0.4*sin(2*PI*60*t):c=2.1:s=48000:d=1.2", "-map",
         "0", "-map", "1", "-c:a", "aac", source});
    ASSERT_EQ(made.ExitCode, 0);
    // The probe must report more than one audio stream; otherwise the choice between streams would
    // go untested.
    ASSERT_TRUE(Probe(source, "hp").MultipleAudio);
    // staged.wav and streamed.wav are overwritten for each kind. The suffix "/hp", "/speaker" or
    // "/sofa" picks the frozen hash.
    for (const char* kind : {"hp", "speaker", "sofa"})
    {
        ASSERT_EQ(RunStaged(kind, source, Dir.File("staged.wav")), 0) << kind;
        ASSERT_EQ(RunStreamed(kind, source, Dir.File("streamed.wav")), 0) << kind << AllErrors();
        EXPECT_TRUE(ReadBytes(Dir.File("streamed.wav")) == ReadBytes(Dir.File("staged.wav"))) << kind;
        ExpectFrozen(std::string("/") + kind, ReadBytes(Dir.File("staged.wav")));
    }
}

TEST_F(StreamRoadTest, RenderedFloatsBeyondTheMemoryBoundGoToTheTemporaryFileAndGiveTheSameResult)
{
    const std::string source = Dir.File("in.wav");
    // 8.0 s of 5.1 at 48000 Hz: 384000 source frames.
    MakeToneSource(source, 6, "5.1", 48000, 8.0);
    ASSERT_EQ(RunStaged("hp", source, Dir.File("staged.wav")), 0);
    SetStreamMemoryBound(std::int64_t(2) << 20); // one memory chunk, the rest on disk
    std::int64_t spilled = 0;
    ASSERT_EQ(RunStreamed("hp", source, Dir.File("streamed.wav"), false, &spilled), 0) << AllErrors();
    // 384000 / 4096 is 93 in integer division; plus 2 gives 95, and 95 × 4096 is 389120. Times 8
    // that is 3112960 bytes. Less the 2097152 bytes kept in memory, 1015808 bytes are expected in
    // the file.
    const std::int64_t rawBytes = 4096 * (384000 / 4096 + 2) * 8;
    EXPECT_EQ(spilled, rawBytes - (std::int64_t(2) << 20));
    EXPECT_TRUE(ReadBytes(Dir.File("streamed.wav")) == ReadBytes(Dir.File("staged.wav")));
    ExpectFrozen("", ReadBytes(Dir.File("staged.wav")));

    // Within the bound nothing goes to disk.
    SetStreamMemoryBound(std::int64_t(256) << 20);
    // The same job with the bound back at 256 MiB. spilled is overwritten, so 0 here is this run's
    // value.
    ASSERT_EQ(RunStreamed("hp", source, Dir.File("again.wav"), false, &spilled), 0);
    EXPECT_EQ(spilled, 0);
}

struct TEncodeCase
{
    // The test's parameter name, and so the last part of its frozen-hash key.
    std::string Name;
    std::string Kind;
    std::string Ext;
    bool DeleteWav; // true: the streamed road feeds the encoder through a pipe, no WAV is written
};

class StreamRoadEncode : public StreamRoadTest, public ::testing::WithParamInterface<TEncodeCase>
{
};

TEST_P(StreamRoadEncode, EncodesTheSameFileAsTheStageByStageRoad)
{
    const TEncodeCase& c = GetParam();
    const std::string source = Dir.File("in.wav");
    // 1.0 s of 5.1 at 48000 Hz, converted by both roads to the case's extension with the same
    // DeleteWav.
    MakeToneSource(source, 6, "5.1", 48000, 1.0);
    ASSERT_EQ(RunStaged(c.Kind, source, Dir.File("staged" + c.Ext), c.DeleteWav), 0);
    ASSERT_EQ(RunStreamed(c.Kind, source, Dir.File("streamed" + c.Ext), c.DeleteWav), 0) << AllErrors();
    if (c.Ext == ".opus")
    {
        // An Ogg stream carries a random serial number: the decoded samples are compared.
        const std::string ffmpeg = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
        for (const char* name : {"streamed", "staged"})
            ASSERT_EQ(
                RunTool(ffmpeg, {"-v", "error", "-y", "-i", Dir.File(name + c.Ext), "-fflags", "+bitexact",
                                 "-map_metadata", "-1", Dir.File(std::string(name) + "-decoded.wav")})
                    .ExitCode,
                0);
        EXPECT_TRUE(ReadBytes(Dir.File("streamed-decoded.wav")) == ReadBytes(Dir.File("staged-decoded.wav")));
        ExpectFrozen("", ReadBytes(Dir.File("staged-decoded.wav")));
    }
    else
    {
        EXPECT_TRUE(ReadBytes(Dir.File("streamed" + c.Ext)) == ReadBytes(Dir.File("staged" + c.Ext)));
        ExpectFrozen("", ReadBytes(Dir.File("staged" + c.Ext)));
    }
    // The WAV beside the encoded file must exist exactly when DeleteWav is false. When it is kept,
    // it must also match the staged road's WAV.
    EXPECT_EQ(FileExists(Dir.File("streamed.wav")), !c.DeleteWav);
    if (!c.DeleteWav)
    {
        EXPECT_TRUE(ReadBytes(Dir.File("streamed.wav")) == ReadBytes(Dir.File("staged.wav")));
    }
    // When ffprobe gives no information, the tag check is skipped. Otherwise the comment tag must
    // be the speaker text for the speaker kind and the headphone text for the others.
    const auto info = ProbeWithFFprobe(Dir.File("streamed" + c.Ext));
    if (!info.empty())
    {
        EXPECT_EQ(info.at("TAG:comment"), c.Kind == "speaker"
                                              ? "Sonvexa,Trenmoil by Mervald"
                                              : "Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone");
    }
}

// flac_through_pipe and flac_from_kept_wav have the same frozen hash: feeding the encoder through
// the pipe or from the kept WAV gives the same file.
INSTANTIATE_TEST_SUITE_P(Outputs, StreamRoadEncode,
                         ::testing::Values(TEncodeCase{"flac_through_pipe", "hp", ".flac", true},
                                           TEncodeCase{"flac_from_kept_wav", "hp", ".flac", false},
                                           TEncodeCase{"mp3_through_pipe_speaker", "speaker", ".mp3", true},
                                           TEncodeCase{"opus_through_pipe", "hp", ".opus", true}),
                         [](const auto& param) { return param.param.Name; });

// ------------------------------------------------------------------------------------------------
// Failures

// A stand-in for ffmpeg: a shell script in the scratch folder that runs the real one as told.
class StreamRoadFailure : public StreamRoadTest
{
protected:
    void SetUp() override
    {
        StreamRoadTest::SetUp();
        // Real is looked up before any script is installed, so the script always wraps the real
        // ffmpeg. Saved is the global's own value, possibly empty, for TearDown.
        Real = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
        Saved = FFmpegPath;
    }
    void TearDown() override
    {
        // FFmpegPath is restored before the base TearDown, so its check and every later test use
        // the real ffmpeg.
        FFmpegPath = Saved;
        StreamRoadTest::TearDown();
    }
    // Writes a /bin/sh script that sets REAL to the real ffmpeg and then runs body, makes it
    // executable, and points the global FFmpegPath at it. From then on every ffmpeg the job starts
    // runs this script, with the job's arguments in $@.
    void UseFakeFFmpeg(const std::string& body)
    {
        const std::string path = Dir.File("fake-ffmpeg");
        const std::string text = "#!/bin/sh\nREAL='" + Real + "'\n" + body + "\n";
        WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        ::chmod(path.c_str(), 0755);
        FFmpegPath = path;
    }
    // Nothing but the source (and the fake) may be left in the output folder.
    void ExpectOnlySourceLeft()
    {
        // Any file other than the source and the script counts as a leftover of the failed job.
        for (const std::string& name : FilesIn(Dir.Folder()))
            EXPECT_TRUE(name == "in.wav" || name == "fake-ffmpeg") << name << " left in the output folder";
    }
    std::string Real, Saved;
};

TEST_F(StreamRoadFailure, AnFFmpegThatDiesMidwayIsAnErrorWithItsLastLines)
{
    // 3.0 s of stereo at 44100 Hz is far more than the 100000 bytes the script lets through.
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 44100, 3.0);
    // Passes on only part of the samples, then says why and fails.
    UseFakeFFmpeg("\"$REAL\" \"$@\" 2>/dev/null | head -c 100000\necho 'decoder: fatal read error at 0:01' "
                  ">&2\nexit 1");
    // Tags made for a stereo 44100 Hz source, passed to RunStreamed so no probe runs before the
    // job.
    const Mp3TagRecord tags = TagsFor(2, 0, 44100);
    EXPECT_EQ(RunStreamed("hp", Dir.File("in.wav"), Dir.File("out.wav"), false, nullptr, &tags),
              ErrDecodeFailed);
    // The error must carry the script's last stderr line and its exit status, 1 here.
    EXPECT_NE(AllErrors().find("decoder: fatal read error at 0:01"), std::string::npos) << AllErrors();
    EXPECT_NE(AllErrors().find("exit status 1"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, AnFFmpegThatGivesAllSamplesButFailsIsStillAnError)
{
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 44100, 1.0);
    // The real ffmpeg runs to its end and delivers all samples; then the script prints a line and
    // exits 3. The nonzero status alone must make this a decode error.
    UseFakeFFmpeg("\"$REAL\" \"$@\"\necho 'late failure' >&2\nexit 3");
    const Mp3TagRecord tags = TagsFor(2, 0, 44100);
    EXPECT_EQ(RunStreamed("speaker", Dir.File("in.wav"), Dir.File("out.wav"), false, nullptr, &tags),
              ErrDecodeFailed);
    EXPECT_NE(AllErrors().find("late failure"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, AnEncoderThatStopsReadingIsABrokenPipeError)
{
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 44100, 3.0);
    // Decoding works; the encoder (reading pipe:0) takes a little and gives up.
    UseFakeFFmpeg(
        "case \"$*\" in *pipe:0*) head -c 1000 >/dev/null; echo 'encoder: out of cheese' >&2; exit 1;; esac\n"
        "exec \"$REAL\" \"$@\"");
    const Mp3TagRecord tags = TagsFor(2, 0, 44100);
    // With .flac output and deleteWav true, the streamed samples go into the encoder's stdin. The
    // script's encoder run (the one with pipe:0 in its arguments) reads 1000 bytes and exits 1, so
    // the job's next writes fail. This must come out as ErrEncodeFailed with the encoder's words,
    // not as a decode error.
    EXPECT_EQ(RunStreamed("hp", Dir.File("in.wav"), Dir.File("out.flac"), true, nullptr, &tags),
              ErrEncodeFailed);
    EXPECT_NE(AllErrors().find("encoder: out of cheese"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, BreakEndsAWriteIntoAnEncoderThatStoppedReading)
{
    // More samples than the pipe holds; the encoder takes none and never ends by itself.
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 48000, 12.0);
    // Any run with pipe:0 in its arguments becomes sleep 600, which never reads its stdin and
    // never ends; the decoding run is the real ffmpeg.
    UseFakeFFmpeg("case \"$*\" in *pipe:0*) exec sleep 600;; esac\nexec \"$REAL\" \"$@\"");
    // When the job posts its WAV-writing caption, a detached thread waits 500 ms and then presses
    // Break from outside the job's thread, while the job is writing into the pipe.
    Host.OnLogCreated = [](TRecordingLog& log)
    {
        log.OnPost = [](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind("Convert float to wav file", 0) == 0)
                std::thread(
                    [&self]
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        self.PressBreak();
                    })
                    .detach();
        };
    };
    const Mp3TagRecord tags = TagsFor(2, 0, 48000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunStreamed("hp", Dir.File("in.wav"), Dir.File("out.flac"), true, nullptr, &tags), ErrStopped);
    // 20 s is far below the 600 s sleep: the job must end the blocked write and the encoder
    // instead of waiting for them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "Break waited";
    EXPECT_NE(AllErrors().find("stopped by Break"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, BreakEndsTheWaitForADecoderThatDoesNotEnd)
{
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 48000, 1.0);
    // All samples come, then the decoder closes its output but never ends.
    UseFakeFFmpeg("\"$REAL\" \"$@\"\nexec 1>&-\nexec sleep 600");
    // Break comes 1500 ms after the decoding caption. The job must give up waiting for the process
    // to end instead of waiting out the sleep.
    Host.OnLogCreated = [](TRecordingLog& log)
    {
        log.OnPost = [](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind("Convert stereo audiofile", 0) == 0)
                std::thread(
                    [&self]
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                        self.PressBreak();
                    })
                    .detach();
        };
    };
    const Mp3TagRecord tags = TagsFor(2, 0, 48000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunStreamed("hp", Dir.File("in.wav"), Dir.File("out.wav"), false, nullptr, &tags), ErrStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "Break waited";
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, AnUnreadableSourceIsAnErrorWithFFmpegsWords)
{
    // Text that no decoder accepts. The real ffmpeg runs here, since no script is installed.
    const std::string text = "this is not audio at all";
    WriteBytes(Dir.File("in.wav"), std::vector<std::uint8_t>(text.begin(), text.end()));
    // The job is built directly with fixed tags, because Probe would record a failure for this
    // file before the job even starts.
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("in.wav"), Dir.File("out.wav"),
                       SettingsFor(HRTF, TagsFor(2, 0, 44100), "standard", false));
    job.Execute();
    EXPECT_EQ(job.ErrorCode(), ErrDecodeFailed);
    // Only "exit status" is required, not a number or wording, so the check does not depend on
    // what ffmpeg prints for this file.
    EXPECT_NE(AllErrors().find("exit status"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, BreakStopsAnFFmpegThatHasGoneSilent)
{
    MakeToneSource(Dir.File("in.wav"), 2, "stereo", 44100, 3.0);
    // Some samples, then nothing more and no end: the job waits in its read.
    UseFakeFFmpeg("\"$REAL\" \"$@\" 2>/dev/null | head -c 200000 &\nexec sleep 600");
    // Break is pressed from another thread 300 ms after the decoding caption, while the job is
    // blocked in its read.
    Host.OnLogCreated = [](TRecordingLog& log)
    {
        log.OnPost = [](TRecordingLog& self, int number, const std::string& text)
        {
            if (number == WM_CAPTION && text.rfind("Convert stereo audiofile", 0) == 0)
                std::thread(
                    [&self]
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        self.PressBreak();
                    })
                    .detach();
        };
    };
    const Mp3TagRecord tags = TagsFor(2, 0, 44100);
    EXPECT_EQ(RunStreamed("hp", Dir.File("in.wav"), Dir.File("out.wav"), false, nullptr, &tags), ErrStopped);
    EXPECT_NE(AllErrors().find("stopped by Break"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadTest, ALayoutWithoutA51MappingFailsOnBothRoadsAlike)
{
    const std::string source = Dir.File("in.wav");
    // 0.5 s of 4.1, which is 5 channels at 48000 Hz. The sofa kind is left out because it converts
    // this layout.
    MakeToneSource(source, 5, "4.1", 48000, 0.5);
    for (const char* kind : {"hp", "speaker"})
    {
        // Both roads refuse with ErrExpandedNotFloatWav. AllErrors then reads the streamed job's
        // log, the last one made.
        EXPECT_EQ(RunStaged(kind, source, Dir.File("staged.wav")), ErrExpandedNotFloatWav) << kind;
        EXPECT_EQ(RunStreamed(kind, source, Dir.File("streamed.wav")), ErrExpandedNotFloatWav) << kind;
        EXPECT_NE(AllErrors().find("No 5.1 mapping for 5 channels"), std::string::npos) << AllErrors();
        // Neither road may leave a partial staged.wav or streamed.wav behind.
        EXPECT_EQ(FilesIn(Dir.Folder()), std::vector<std::string>{"in.wav"});
    }
}

struct TBreakCase
{
    std::string Name;
    std::string Ext;
    // Matched as a prefix of the posted caption text.
    std::string Caption; // Break is pressed when this caption is shown
};

class StreamRoadBreak : public StreamRoadFailure, public ::testing::WithParamInterface<TBreakCase>
{
};

TEST_P(StreamRoadBreak, StopsFFmpegAndLeavesNothingBehind)
{
    const TBreakCase& c = GetParam();
    MakeToneSource(Dir.File("in.wav"), 6, "5.1", 48000, 3.0);
    // Copied so that both lambdas own the caption by value; they are stored in the host and the
    // log, beyond this statement.
    const std::string caption = c.Caption;
    Host.OnLogCreated = [caption](TRecordingLog& log)
    {
        log.OnPost = [caption](TRecordingLog& self, int number, const std::string& text)
        {
            // Break is pressed inside the caption callback itself, on the job's thread, the moment
            // the caption is posted.
            if (number == WM_CAPTION && text.rfind(caption, 0) == 0)
                self.PressBreak();
        };
    };
    // Deleting the WAV is set for all three moments; with .flac output the samples go to the
    // encoder through the pipe.
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("in.wav"), Dir.File("out" + c.Ext),
                       SettingsFor(HRTF, Probe(Dir.File("in.wav"), "hp"), "standard", true));
    job.Execute();
    EXPECT_EQ(job.ErrorCode(), ErrStopped);
    EXPECT_NE(AllErrors().find("stopped by Break"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

// The three moments: Break at the start of decoding, at the start of writing the WAV, and at that
// same caption when the output is .flac and the samples go to the encoder instead.
INSTANTIATE_TEST_SUITE_P(
    Moments, StreamRoadBreak,
    ::testing::Values(TBreakCase{"while_decoding", ".wav", "Convert surround audiofile to Headphone"},
                      TBreakCase{"while_writing_the_wav", ".wav", "Convert float to wav file"},
                      TBreakCase{"while_feeding_the_encoder", ".flac", "Convert float to wav file"}),
    [](const auto& param) { return param.param.Name; });

TEST_F(StreamRoadFailure, AWriteErrorWhileWritingTheWavIsAnErrorAndLeavesNothing)
{
    MakeToneSource(Dir.File("in.wav"), 6, "5.1", 48000, 3.0);
    // A file size limit stands in for a full disk: the result's writes fail past 64 KiB (EFBIG),
    // on the thread that hands the samples to the file. ffmpeg writes only into pipes.
    struct rlimit old;
    // The old limit is read first so it can be put back after the job.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process. The old handler is kept to put back.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("in.wav"), Dir.File("out.wav"),
                       SettingsFor(HRTF, Probe(Dir.File("in.wav"), "hp"), "standard", true));
    job.Execute();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(job.ErrorCode(), ErrWriteFailed);
    // glibc's strerror text for EFBIG must reach the error log.
    EXPECT_NE(AllErrors().find("File too large"), std::string::npos) << AllErrors();
    ExpectOnlySourceLeft();
}

TEST_F(StreamRoadFailure, ADeviceUnderTheResultsNameIsRefusedAndStaysADevice)
{
    MakeToneSource(Dir.File("in.wav"), 6, "5.1", 48000, 1.0);
    const std::string device = Dir.File("dev.wav");
    // A character device under the result's name. mknod needs root, so without it this assertion
    // fails with that hint.
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0) << "needs root"; // as /dev/full
    TConversionJob job(Host, EConvertMode::Headphone, Dir.File("in.wav"), device,
                       SettingsFor(HRTF, Probe(Dir.File("in.wav"), "hp"), "standard", true));
    job.Execute();
    // The job must refuse the name with ErrNotRegularFile rather than write to the device or
    // replace it.
    EXPECT_EQ(job.ErrorCode(), ErrNotRegularFile);
    struct stat info;
    // lstat does not follow links, so this confirms the name itself is still a character device
    // after the job.
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    ::unlink(device.c_str());
    ExpectOnlySourceLeft();
}

// The spool read for the last time gives back memory and file space as it goes, not at the end.
TEST(StreamRoadPieces, ASpoolReadForTheLastTimeGivesBackWhatItRead)
{
    TScratchDir dir;
    // 2 MiB of floats is 524288 samples: one chunk at the 2 MiB bound.
    constexpr std::size_t ChunkFloats = (std::size_t(2) << 20) / sizeof(float);
    SetStreamMemoryBound(std::int64_t(2) << 20); // one chunk in memory, the rest in the file
    // Four chunks, 2097152 floats (8 MiB). Each sample equals its index, so a misplaced or lost
    // float shows in the comparison.
    std::vector<float> samples(4 * ChunkFloats);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i);
    // Returns the allocated size (st_blocks × 512) of the first open descriptor whose link target
    // begins with the scratch folder, or -1 when none does.
    auto fileBlocks = [&dir]
    {
        // The spool's file has no name: find it among this process's open descriptors.
        for (const std::string& fd : FilesIn("/proc/self/fd/"))
        {
            char target[4096];
            // One byte is held back for the terminating zero, because readlink does not write one.
            const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (std::string(target).rfind(dir.Folder(), 0) != 0)
                continue;
            struct stat info;
            if (::stat(("/proc/self/fd/" + fd).c_str(), &info) == 0)
                return static_cast<std::int64_t>(info.st_blocks) * 512;
        }
        return std::int64_t(-1);
    };
    {
        TFloatSpool spool(dir.Folder());
        spool.Append(samples.data(), samples.size());
        // One chunk stays in memory; the other three, 6291456 bytes, go to the file.
        EXPECT_EQ(spool.FileBytes(), std::int64_t(3 * ChunkFloats * sizeof(float)));
        const std::int64_t before = fileBlocks();
        // The allocated space is at least the written bytes, so the file holds real blocks before
        // any reading.
        EXPECT_GE(before, spool.FileBytes());

        std::vector<float> back(samples.size());
        // Consuming two chunks reads the memory chunk and then the first chunk in the file.
        ASSERT_EQ(spool.Consume(back.data(), 2 * ChunkFloats), 2 * ChunkFloats);
        // The memory chunk went back to the shared bound: another spool can use it.
        {
            TFloatSpool other(dir.Folder());
            other.Append(samples.data(), 1000);
            // A second spool keeps all 1000 floats in memory. That is only possible if the first
            // spool gave its chunk back to the bound.
            EXPECT_EQ(other.FileBytes(), 0);
        }
        // About one chunk's worth of the file has been read and let go.
        EXPECT_LE(fileBlocks(), before - std::int64_t(ChunkFloats * sizeof(float)) + 4096);
        ASSERT_EQ(spool.Consume(back.data() + 2 * ChunkFloats, 2 * ChunkFloats), 2 * ChunkFloats);
        EXPECT_EQ(back, samples);
        // After the last read, at most one block of the file is still allocated.
        EXPECT_LE(fileBlocks(), 4096);
        // A spool read this way cannot be read again: Rewind throws logic_error.
        EXPECT_THROW(spool.Rewind(), std::logic_error);
    }
    // A plain TEST has no fixture TearDown, so the bound is put back here.
    SetStreamMemoryBound(std::int64_t(256) << 20);
}

// A second pass of many pieces, partly from the spool's file: the pieces are prepared by more than
// one thread, yet the samples come out in order and equal the pass done in one piece.
TEST(StreamRoadPieces, TheSecondPassOfManyPiecesEqualsOnePass)
{
    TScratchDir dir;
    SetStreamMemoryBound(std::int64_t(2) << 20); // one chunk in memory, the rest in the file
    constexpr std::size_t Frames = 700001;       // eleven pieces and a bit
    // Stereo: 1400002 floats, 5600008 bytes. 2097152 of those bytes stay in memory and 3502856 go
    // to the file.
    std::vector<float> samples(2 * Frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(0.001f * static_cast<float>(i)) * (i % 3 == 0 ? 0.9f : 0.4f);
    TFloatSpool spool(dir.Folder());
    spool.Append(samples.data(), samples.size());
    ASSERT_GT(spool.FileBytes(), 0);
    std::vector<std::uint8_t> bytes;
    // The pass uses seed 11; the reference below starts a second stream from the same seed.
    TDitherStream random(11);
    // The sink appends every buffer it is given and returns true to accept it. The bytes collected
    // are the 44-byte header and then the 16-bit samples, made with the same 1.3 and stream seed
    // as the reference.
    const TWavPassResult pass =
        WriteWavPass(spool, 1.3f, 48000, random,
                     [&bytes](const void* data, std::size_t count)
                     {
                         bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data),
                                      static_cast<const std::uint8_t*>(data) + count);
                         return true;
                     },
                     {});
    // The bound is restored before the asserts, because a failing ASSERT would return and leave it
    // at 2 MiB.
    SetStreamMemoryBound(std::int64_t(256) << 20);
    ASSERT_EQ(pass.Written, static_cast<std::int64_t>(Frames));
    std::vector<std::int16_t> want(2 * Frames);
    TDitherStream whole(11);
    // The reference dithers all frames in one call, with errLeft and errRight starting at zero.
    float errLeft = 0.0f, errRight = 0.0f;
    DitherToInt16(samples.data(), Frames, 1.3f, whole, errLeft, errRight, want.data());
    // 44 header bytes plus 2 bytes per sample: 44 + 2800004 = 2800048.
    ASSERT_EQ(bytes.size(), 44 + want.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, want.data(), want.size() * 2), 0);
    // Equal positions show that the pieces together drew exactly as many random values as the
    // single pass.
    EXPECT_EQ(random.Position(), whole.Position());
}

// The spool's file cut short under the pass: a write error, not a hang and not a short result.
TEST(StreamRoadPieces, ASpoolFileCutShortIsAnErrorOfTheSecondPass)
{
    TScratchDir dir;
    // At the 2 MiB bound, the 1200000 floats (4800000 bytes) put 2702848 bytes into the file. The
    // bound is restored right after, since the spool is already filled.
    SetStreamMemoryBound(std::int64_t(2) << 20);
    std::vector<float> samples(2 * 600000, 0.25f);
    TFloatSpool spool(dir.Folder());
    spool.Append(samples.data(), samples.size());
    SetStreamMemoryBound(std::int64_t(256) << 20);
    ASSERT_GT(spool.FileBytes(), 0);
    // The file has no name: find it among this process's open descriptors and cut it.
    bool cut = false;
    for (const std::string& fd : FilesIn("/proc/self/fd/"))
    {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(dir.Folder(), 0) == 0)
            cut = ::ftruncate(std::stoi(fd), spool.FileBytes() / 2) == 0;
    }
    ASSERT_TRUE(cut);
    std::size_t written = 0;
    TDitherStream random(3);
    // The pass must throw EFileError when the file ends early, and written must stay below the
    // full 44 + 2400000 bytes.
    EXPECT_THROW(WriteWavPass(spool, 1.0f, 48000, random,
                              [&written](const void*, std::size_t count)
                              {
                                  written += count;
                                  return true;
                              },
                              {}),
                 EFileError);
    EXPECT_LT(written, 44 + samples.size() * 2);
}

// ------------------------------------------------------------------------------------------------
// Pure pieces

TEST(StreamRoadPieces, ReadsTheDurationOfFFmpegsReport)
{
    // 01:02:03.50 is 3600 + 120 + 3 + 0.5 = 3723.5 s.
    EXPECT_DOUBLE_EQ(DurationOfReportLine("  Duration: 01:02:03.50, start: 0.000000, bitrate: 448 kb/s"),
                     3723.5);
    EXPECT_DOUBLE_EQ(DurationOfReportLine("  Duration: 00:00:01.30, bitrate: 1536 kb/s"), 1.3);
    // A Duration of N/A, or a line with no Duration field at all, gives a negative value.
    EXPECT_LT(DurationOfReportLine("  Duration: N/A, bitrate: N/A"), 0.0);
    EXPECT_LT(DurationOfReportLine("size=N/A time=00:00:01.00"), 0.0);
}

TEST(StreamRoadPieces, FiltersPerKindAndLayout)
{
    bool ok = false;
    // Headphone from stereo at 48000 Hz needs no filter: the string is empty and ok is true.
    EXPECT_EQ(StreamFilter(EConvertMode::Headphone, 2, 0, "48000", "", ok), "");
    EXPECT_TRUE(ok);
    // Speaker from 3 channels at 44100 Hz: resample, float samples, then a pan into 5.1 that sends
    // input c2 to output c3.
    EXPECT_EQ(StreamFilter(EConvertMode::Speaker, 3, 1, "44100", "", ok),
              "aresample=44100,aformat=sample_fmts=flt,pan=5.1|c0=c0|c1=c1|c3=c2");
    EXPECT_TRUE(ok);
    // 5 channels give an empty filter and ok false.
    EXPECT_EQ(StreamFilter(EConvertMode::Headphone, 5, 1, "48000", "", ok), "");
    EXPECT_FALSE(ok); // 4.1 has no 5.1 mapping
    // Sofa: after resampling and float conversion, asetnsamples regroups the frames into 170
    // without padding, and the given sofalizer text is appended unchanged.
    EXPECT_EQ(StreamFilter(EConvertMode::Sofa, 6, 1, "48000", "sofalizer=sofa=x", ok),
              "aresample=48000,aformat=sample_fmts=flt,asetnsamples=n=170:p=0,sofalizer=sofa=x");
    EXPECT_TRUE(ok);
    // 7 channels are refused for sofa.
    StreamFilter(EConvertMode::Sofa, 7, 1, "48000", "sofalizer=sofa=x", ok);
    EXPECT_FALSE(ok);
}

TEST(StreamRoadPieces, AcceptsOnlyFloatWavHeadersOfTwoToEightChannels)
{
    // Feeds ReadStreamWavHeader from the vector through a read callback. At the end it returns
    // fewer bytes than asked, then 0 once all are used, as a pipe would.
    auto parse = [](const std::vector<std::uint8_t>& bytes, TStreamWavInfo& info)
    {
        std::size_t at = 0;
        return ReadStreamWavHeader(
            [&](void* p, std::size_t n)
            {
                const std::size_t take = std::min(n, bytes.size() - at);
                std::memcpy(p, bytes.data() + at, take);
                at += take;
                return take;
            },
            info);
    };
    TStreamWavInfo info;
    // A LIST chunk before fmt must be skipped; 6 channels of 32-bit samples at 48000 Hz are then
    // accepted and reported.
    EXPECT_TRUE(parse(TWavBuilder().Chunk("LIST", {1, 2, 3}).Fmt(6, 48000, 32).Data({}).Bytes(), info));
    EXPECT_EQ(info.Channels, 6);
    EXPECT_EQ(info.Rate, 48000);
    EXPECT_FALSE(parse(TWavBuilder().Fmt(2, 44100, 16, 1).Data({}).Bytes(), info)); // 16-bit
    EXPECT_TRUE(parse(TWavBuilder().Fmt(8, 44100, 32).Data({}).Bytes(), info));     // 7.1
    EXPECT_FALSE(parse(TWavBuilder().Fmt(9, 44100, 32).Data({}).Bytes(), info));    // 9 channels
    EXPECT_FALSE(parse(TWavBuilder().Fmt(2, 44100, 32).Bytes(), info));             // no data chunk
    EXPECT_FALSE(parse(TWavBuilder().Data({}).Bytes(), info));                      // no format
}

} // namespace
} // namespace sonvexa
