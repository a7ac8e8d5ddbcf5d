// Decoding, the float WAV header reader, the expansion to 5.1 and the sofalizer: the command lines
// as pure functions, the header reader on crafted files, and the stages with real ffmpeg on small
// files made here.
#include "convert/Spool.h"
#include "convert/support/JobFixtures.h"

#include "commands/LogTarget.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

// ------------------------------------------------------------------------------------------------
// Rate choice and argument lists

struct TRateCase
{
    // One row of the rate table: the probed source rate (0 or -1 for unknown), the Force flag, the
    // output name whose extension matters, and the expected rate text.
    const char* Name;
    int SourceRate;
    bool Force;
    const char* Output;
    const char* Expected;
};

class RateChoice : public ::testing::TestWithParam<TRateCase>
{
};

TEST_P(RateChoice, PicksTheDescribedRate)
{
    const TRateCase& c = GetParam();
    EXPECT_EQ(ChooseRateText(c.SourceRate, c.Force, c.Output), c.Expected);
}

// 96000 and 288000 give 48000; 88200 and 22050 give 44100. Force turns 48000 into 44100 for mp3
// but not for opus. Opus keeps 44100 and 48000 and takes 48000 otherwise, and its extension
// matches in any case. An unknown rate falls back to 44100, or to 48000 for opus.
INSTANTIATE_TEST_SUITE_P(
    Decode, RateChoice,
    ::testing::Values(TRateCase{"r96000_to_48000", 96000, false, "a.wav", "48000"},
                      TRateCase{"r88200_to_44100", 88200, false, "a.wav", "44100"},
                      TRateCase{"r22050_to_44100", 22050, false, "a.flac", "44100"},
                      TRateCase{"r48000_forced_to_44100", 48000, true, "a.mp3", "44100"},
                      TRateCase{"r288000_to_48000", 288000, false, "a.wav", "48000"},
                      TRateCase{"opus_forced_48000_stays", 48000, true, "a.opus", "48000"},
                      TRateCase{"opus_44100_stays", 44100, false, "a.opus", "44100"},
                      TRateCase{"opus_32000_to_48000", 32000, false, "a.OPUS", "48000"},
                      TRateCase{"opus_unknown_rate_to_48000", -1, true, "a.opus", "48000"},
                      TRateCase{"unknown_rate_to_44100", 0, false, "a.wav", "44100"}),
    [](const auto& row) { return std::string(row.param.Name); });

// Each stage list starts with the same analyze and probe sizes and -y, then the input. A path with
// a blank stays a single element. The comparison is exact, so argument order counts: decode puts
// -acodec before -ar, sofalize puts -ar first, and expand carries the pan filter and no rate.
TEST(Decode, ArgumentListsAreTheDescribedOnes)
{
    EXPECT_EQ(
        DecodeArguments("/m/a b.dts", "/tmp/dvdrip1.wav", "48000"),
        (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", "/m/a b.dts",
                                  "-acodec", "pcm_f32le", "-ar", "48000", "/tmp/dvdrip1.wav"}));
    EXPECT_EQ(
        ExpandArguments("/t/d.wav", "pan=5.1|c0=c0", "/t/e.wav"),
        (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", "/t/d.wav",
                                  "-acodec", "pcm_f32le", "-af", "pan=5.1|c0=c0", "/t/e.wav"}));
    EXPECT_EQ(
        SofalizeArguments("/t/d.wav", "44100", "sofalizer=x", "/t/s.wav"),
        (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", "/t/d.wav",
                                  "-ar", "44100", "-acodec", "pcm_f32le", "-af", "sofalizer=x", "/t/s.wav"}));
}

TEST(Decode, PanFiltersForEveryLayout)
{
    // The arguments are the channel count and the LFE flag. Three channels with LFE send the third
    // to c3. Four channels without LFE send 2 and 3 to c4 and c5, and four with LFE map straight
    // across. Layouts without a rule give an empty text, which ExpandTo51 answers with code
    // eleven.
    EXPECT_EQ(PanFilterFor(3, 0), "pan=5.1|c0=c0|c1=c1|c2=c2");
    EXPECT_EQ(PanFilterFor(3, 1), "pan=5.1|c0=c0|c1=c1|c3=c2");
    EXPECT_EQ(PanFilterFor(4, 0), "pan=5.1|c0=c0|c1=c1|c4=c2|c5=c3");
    EXPECT_EQ(PanFilterFor(4, 1), "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c3");
    EXPECT_EQ(PanFilterFor(5, 0), "pan=5.1|c0=c0|c1=c1|c2=c2|c4=c3|c5=c4");
    EXPECT_EQ(PanFilterFor(5, -1), PanFilterFor(5, 0)); // unknown counts as none
    EXPECT_EQ(PanFilterFor(5, 1), "");                  // 4.1: no mapping
    EXPECT_EQ(PanFilterFor(6, 1), "");
}

// ------------------------------------------------------------------------------------------------
// Sofalizer filter text

struct TEscapeCase
{
    // The text is escaped at two levels. OptionLevel is the expected result as an option value,
    // and GraphLevel is the result for the filter graph.
    const char* Name;
    const char* Text;
    const char* OptionLevel;
    const char* GraphLevel;
};

class FilterEscaping : public ::testing::TestWithParam<TEscapeCase>
{
};

TEST_P(FilterEscaping, EscapesEachLevel)
{
    // Option escaping covers colon, quote, backslash and blank but leaves [ ] , ; alone. Graph
    // escaping leaves the colon but escapes quote, backslash, blank and the graph marks. Neither
    // level touches '='.
    EXPECT_EQ(EscapeFilterOptionValue(GetParam().Text), GetParam().OptionLevel);
    EXPECT_EQ(EscapeFilterGraphText(GetParam().Text), GetParam().GraphLevel);
}

INSTANTIATE_TEST_SUITE_P(Decode, FilterEscaping,
                         ::testing::Values(TEscapeCase{"plain", "/a/b.sofa", "/a/b.sofa", "/a/b.sofa"},
                                           TEscapeCase{"colon", "a:b", "a\\:b", "a:b"},
                                           TEscapeCase{"quote", "a'b", "a\\'b", "a\\'b"},
                                           TEscapeCase{"backslash", "a\\b", "a\\\\b", "a\\\\b"},
                                           TEscapeCase{"blank", "a b", "a\\ b", "a\\ b"},
                                           TEscapeCase{"graph_marks", "[a],b;c", "[a],b;c",
                                                       "\\[a\\]\\,b\\;c"},
                                           TEscapeCase{"equals", "a=b", "a=b", "a=b"}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(Decode, SofalizerFilterKeepsOnlyANumberAndAKnownType)
{
    // The gain is fixed, and radius and type are both checked. 1.50 becomes 1.5, a radius carrying
    // extra options falls back to 1, a type carrying extra filters falls back to freq, and TIME is
    // lowercased. None of this text can add options to the filter.
    EXPECT_EQ(SofalizerFilter("/home/u/default.sofa", "1", "freq"),
              "sofalizer=sofa=/home/u/default.sofa:gain=-12.0412:radius=1:type=freq");
    EXPECT_EQ(SofalizerFilter("/s.sofa", "1.50", "TIME"),
              "sofalizer=sofa=/s.sofa:gain=-12.0412:radius=1.5:type=time");
    EXPECT_EQ(SofalizerFilter("/s.sofa", "1:type=time", "freq,volume=9"),
              "sofalizer=sofa=/s.sofa:gain=-12.0412:radius=1:type=freq");
    // A path with a colon and a blank: escaped once as a value, and that once more for the graph.
    EXPECT_EQ(SofalizerFilter("/a b:c.sofa", "1", "freq"),
              "sofalizer=sofa=/a\\\\\\ b\\\\:c.sofa:gain=-12.0412:radius=1:type=freq");
}

// ------------------------------------------------------------------------------------------------
// The header reader on crafted files

std::vector<float> Frames(int channels, int frames)
{
    // Returns interleaved samples, channels times frames long, where sample i is i*0.001, so every
    // position holds a distinct value.
    std::vector<float> s(static_cast<std::size_t>(channels * frames));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(i) * 0.001f;
    return s;
}

// Build makes the file anew for each run. TruncateTo cuts it, and SIZE_MAX keeps it whole. A
// Channels of -1 means the reader is not expected to reach the fmt chunk.
struct THeaderCase
{
    const char* Name;
    std::function<TWavBuilder()> Build;
    std::size_t TruncateTo;
    bool Accepted;
    int Channels;   // expected after reading (when accepted, or as far as it got)
    int DataOffset; // expected when accepted
    int FrameCount; // expected when accepted
};

class HeaderReader : public ::testing::TestWithParam<THeaderCase>
{
protected:
    TScratchDir Dir;
};

TEST_P(HeaderReader, AcceptsOnlyFloatWavsOfTwoToSixChannels)
{
    const THeaderCase& c = GetParam();
    const std::string name = Dir.File("h.wav");
    // The builder writes the file cut at TruncateTo bytes, so truncation cases read a really short
    // file through TFileStream.
    c.Build().Write(name, c.TruncateTo);
    TFileStream stream = TFileStream::OpenRead(name);
    TWavHeaderInfo info;
    EXPECT_EQ(ParseFloatWavHeader(stream, info), c.Accepted);
    // Channels is checked even for rejected files, to show how far the reader got before refusing.
    // Rate, offset and frame count are checked only for accepted files.
    if (c.Channels >= 0)
    {
        EXPECT_EQ(info.Channels, c.Channels);
    }
    if (c.Accepted)
    {
        EXPECT_EQ(info.Rate, 44100);
        EXPECT_EQ(info.DataOffset, c.DataOffset);
        EXPECT_EQ(info.FrameCount, c.FrameCount);
    }
}

// Offsets: 12 (RIFF header) + chunk sizes with their 8-byte headers; data samples follow "data"+size.
INSTANTIATE_TEST_SUITE_P(
    Decode, HeaderReader,
    ::testing::Values(
        THeaderCase{"plain_stereo",
                    [] { return TWavBuilder().Fmt(2, 44100, 32).Fact(10).Data(Frames(2, 10)); }, SIZE_MAX,
                    true, 2, 12 + 24 + 12 + 8, 10},
        THeaderCase{"junk_extensible_list",
                    []
                    {
                        // Offset traced: 12 + 36 (JUNK 28 + 8) + 48 (extensible fmt 40 + 8) + 12
                        // (fact) + 34 (LIST 26 + 8) + 8 (data header). Chunks before fmt and
                        // between fact and data are skipped.
                        return TWavBuilder()
                            .Chunk("JUNK", std::vector<std::uint8_t>(28))
                            .Fmt(2, 44100, 32, 0xFFFE, 40)
                            .Fact(5)
                            .Chunk("LIST", std::vector<std::uint8_t>(26))
                            .Data(Frames(2, 5));
                    },
                    SIZE_MAX, true, 2, 12 + 36 + 48 + 12 + 34 + 8, 5},
        THeaderCase{
            "odd_chunk_with_pad_before_fmt",
            [] {
                // The 3-byte chunk takes 12 bytes in the offset: one pad byte puts the next chunk
                // on an even position, and its 8-byte header adds the rest.
                return TWavBuilder().Chunk("odd ", {1, 2, 3}).Fmt(6, 44100, 32).Fact(3).Data(Frames(6, 3));
            },
            SIZE_MAX, true, 6, 12 + 12 + 24 + 12 + 8, 3},
        THeaderCase{"chunk_between_fmt_and_fact",
                    []
                    {
                        // PEAK's 7 bytes likewise take 16 with pad and header; the chunk sits
                        // between fmt and fact and is skipped.
                        return TWavBuilder()
                            .Fmt(5, 44100, 32)
                            .Chunk("PEAK", std::vector<std::uint8_t>(7))
                            .Fact(1)
                            .Data(Frames(5, 1));
                    },
                    SIZE_MAX, true, 5, 12 + 24 + 16 + 12 + 8, 1},
        THeaderCase{"no_fact", [] { return TWavBuilder().Fmt(2, 44100, 32).Data(Frames(2, 10)); }, SIZE_MAX,
                    false, 2, 0, 0},
        THeaderCase{"sixteen_bit",
                    [] { return TWavBuilder().Fmt(2, 44100, 16, 1).Fact(4).Data(Frames(1, 4)); }, SIZE_MAX,
                    false, 2, 0, 0},
        THeaderCase{"int32_pcm_same_block_size",
                    [] { return TWavBuilder().Fmt(2, 44100, 32, 1).Fact(4).Data(Frames(2, 4)); }, SIZE_MAX,
                    false, 2, 0, 0},
        THeaderCase{"float64", [] { return TWavBuilder().Fmt(2, 44100, 64).Fact(2).Data(Frames(2, 4)); },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"float_tag_with_16_bits_and_float_block_size",
                    []
                    {
                        std::vector<std::uint8_t> fmt = {3,    0,    2,    0, 0x44, 0xAC, 0,  0,
                                                         0x20, 0xB1, 0x02, 0, 8,    0,    16, 0};
                        return TWavBuilder().Chunk("fmt ", fmt).Fact(4).Data(Frames(2, 4));
                    },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"extensible_int32_pcm",
                    [] { return TWavBuilder().Fmt(2, 44100, 32, 0xFFFE, 40, 1).Fact(4).Data(Frames(2, 4)); },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"extensible_float64",
                    [] { return TWavBuilder().Fmt(2, 44100, 64, 0xFFFE, 40).Fact(2).Data(Frames(2, 4)); },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"extensible_without_its_extension",
                    [] { return TWavBuilder().Fmt(2, 44100, 32, 0xFFFE, 18).Fact(4).Data(Frames(2, 4)); },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"mono_float", [] { return TWavBuilder().Fmt(1, 44100, 32).Fact(4).Data(Frames(1, 4)); },
                    SIZE_MAX, false, 1, 0, 0},
        THeaderCase{"nine_channels",
                    [] { return TWavBuilder().Fmt(9, 44100, 32).Fact(4).Data(Frames(9, 4)); }, SIZE_MAX,
                    false, 9, 0, 0},
        THeaderCase{"truncated_in_fmt",
                    [] { return TWavBuilder().Fmt(2, 44100, 32).Fact(1).Data(Frames(2, 1)); }, 26, false, -1,
                    0, 0},
        THeaderCase{"truncated_before_data",
                    [] { return TWavBuilder().Fmt(2, 44100, 32).Fact(1).Data(Frames(2, 1)); },
                    12 + 24 + 12 + 4, false, 2, 0, 0},
        THeaderCase{"empty_file", [] { return TWavBuilder(); }, 0, false, -1, 0, 0},
        THeaderCase{"fmt_only", [] { return TWavBuilder().Fmt(2, 44100, 32); }, SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"huge_chunk_before_fmt",
                    [] { return TWavBuilder().ChunkHeader("JUNK", 0xFFFFFFFFu).Fmt(2, 44100, 32).Fact(1); },
                    SIZE_MAX, false, -1, 0, 0},
        THeaderCase{
            "huge_fact_size",
            []
            { return TWavBuilder().Fmt(2, 44100, 32).ChunkHeader("fact", 0xFFFFFFF0u).Data(Frames(2, 2)); },
            SIZE_MAX, false, 2, 0, 0},
        // A killed ffmpeg leaves its first header: sizes 0xFFFFFFFF and a count of 0 before samples.
        THeaderCase{"unfinished_fact_zero_with_samples",
                    []
                    {
                        // This file is rejected even with 64 bytes after the data header, because
                        // a fact count of 0 with data size 0xFFFFFFFF is unfinished. The next row,
                        // fact 0 with an empty data chunk, is accepted with zero frames.
                        return TWavBuilder()
                            .Fmt(2, 44100, 32)
                            .Fact(0)
                            .ChunkHeader("data", 0xFFFFFFFFu)
                            .Chunk("more", std::vector<std::uint8_t>(64));
                    },
                    SIZE_MAX, false, 2, 0, 0},
        THeaderCase{"empty_decode_fact_zero_without_samples",
                    [] { return TWavBuilder().Fmt(2, 44100, 32).Fact(0).Data({}); }, SIZE_MAX, true, 2,
                    12 + 24 + 12 + 8, 0},
        THeaderCase{"fact_shorter_than_its_field",
                    []
                    { return TWavBuilder().Fmt(2, 44100, 32).ChunkHeader("fact", 0).ChunkHeader("data", 8); },
                    SIZE_MAX, false, 2, 0, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(Decode, ANonRiffFileIsRejected)
{
    TScratchDir dir;
    std::vector<std::uint8_t> bytes = TWavBuilder().Fmt(2, 44100, 32).Fact(1).Data(Frames(2, 1)).Bytes();
    // Only the first byte changes, so the rejection comes from the RIFF tag alone; the float
    // header is otherwise valid.
    bytes[0] = 'X';
    WriteBytes(dir.File("x.wav"), bytes);
    TFileStream stream = TFileStream::OpenRead(dir.File("x.wav"));
    TWavHeaderInfo info;
    EXPECT_FALSE(ParseFloatWavHeader(stream, info));
}

// ------------------------------------------------------------------------------------------------
// Stages with a job (run on the test thread) and real ffmpeg

class StageTest : public ::testing::Test
{
protected:
    // The tags give the job its channel count, LFE flag and rate, and the job chooses its rate
    // text from them when it is built. Mode defaults to headphone.
    std::unique_ptr<TConversionJob> MakeJob(const std::string& source, const std::string& output,
                                            Mp3TagRecord tags, bool force = false,
                                            EConvertMode mode = EConvertMode::Headphone)
    {
        return std::make_unique<TConversionJob>(Host, mode, source, output,
                                                StageSettings(HRTF, force, false, tags, ""));
    }
    // Every stage must remove its own temporary files. The job temp folder is required to be empty
    // after each test, failed ones included.
    void TearDown() override { EXPECT_TRUE(FilesIn(JobTempDir()).empty()); }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
};

TEST_F(StageTest, DecodingWaitsForSpaceAndSaysHowMuchThereIs)
{
    auto job = MakeJob(Dir.File("a.mpg"), Dir.File("a.wav"), TagsFor(6, 1, 48000));
    int measured = 0;
    // Reports 15 GiB twice, then 16 GiB. The stage logs the 15GB wait, pauses 10000 twice, and
    // stops after the third reading, which is enough for these tags.
    Host.Timing.FreeSpace = [&](const std::string&) -> std::int64_t
    { return (++measured < 3 ? 15 : 16) * (std::int64_t(1) << 30); };
    job->DecodeToFloat(job->Facts().SourceName, Dir.File("t.wav"));
    auto log = Host.Logs().back();
    EXPECT_EQ(log->Texts(WM_ADDLINE).at(0), "Waiting for Temp Disk Space. This is just 15GB");
    EXPECT_EQ(Host.Pauses(), (std::vector<int>{10000, 10000}));
    EXPECT_EQ(measured, 3);
    EXPECT_FALSE(FileExists(Dir.File("t.wav"))); // an unsupported type is not decoded
}

// The decoding stage demands what this road writes for the job's mode and the spool's memory
// share: free space one byte short of it waits once, the demand itself goes on.
struct TDemandCase
{
    const char* Name;
    EConvertMode Mode;
    int Channels;
    double Seconds;
    std::int64_t Share;  // memory bound of the one job slot
    std::int64_t Demand; // bytes
};

class DecodingDemand : public StageTest, public ::testing::WithParamInterface<TDemandCase>
{
};

// The first free-space reading is one byte short of Demand and later ones equal it. Exactly two
// readings and one pause therefore prove the demand is Demand to the byte. A higher demand would
// keep waiting, and PressBreak after the fourth reading ends that loop so the test cannot hang.
TEST_P(DecodingDemand, WaitsUntilTheRoadsOwnNeedIsFree)
{
    const TDemandCase& c = GetParam();
    // One slot with the given memory bound sets how much rendered output the road counts as
    // spilling to disk. The bound is set back to 256 MiB after the stage so later tests see the
    // usual value.
    SetStreamJobSlots(1);
    SetStreamMemoryBound(c.Share);
    // Only the 6-channel case gets the LFE flag. Duration is the length the demand is computed
    // from.
    Mp3TagRecord tags = TagsFor(c.Channels, c.Channels == 6 ? 1 : 0, 48000);
    tags.Duration = c.Seconds;
    auto job = MakeJob(Dir.File("a.mpg"), Dir.File("a.wav"), tags, false, c.Mode);
    std::vector<std::int64_t> seen;
    auto log = Host.Logs().back();
    Host.Timing.FreeSpace = [&](const std::string&) -> std::int64_t
    {
        seen.push_back(seen.empty() ? c.Demand - 1 : c.Demand);
        if (seen.size() > 3)
            log->PressBreak(); // a demand above this one would wait for ever
        return seen.back();
    };
    job->DecodeToFloat(job->Facts().SourceName, Dir.File("t.wav"));
    SetStreamMemoryBound(std::int64_t(256) << 20);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(Host.Pauses(), (std::vector<int>{10000}));
    ::unlink(Dir.File("t.wav").c_str());
}

// TwoHourFilm and TwoHourFilmWithoutMemory differ by 268435456, exactly the 256 MiB share, so each
// byte of memory share lowers the demand by one byte.
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodingDemand,
    ::testing::Values(
        // decoded 5.1 and the spill beyond 256 MiB (the stereo float file once counted asked
        // 13,891,108,864)
        TDemandCase{"TwoHourFilm", EConvertMode::Headphone, 6, 7200.0, std::int64_t(256) << 20, 13041848832},
        // the same with no memory at all: every rendered float spills
        TDemandCase{"TwoHourFilmWithoutMemory", EConvertMode::Headphone, 6, 7200.0, 0, 13310284288},
        // decoded quad and the sofalizer's stereo beside it (no expansion)
        TDemandCase{"TenMinutesQuadSofalized", EConvertMode::Sofa, 4, 600.0, std::int64_t(256) << 20,
                    931108864}),
    [](const ::testing::TestParamInfo<TDemandCase>& row) { return row.param.Name; });

TEST_F(StageTest, StereoNeedsEightGiBAndUnmeasurableSpaceDoesNotBlock)
{
    auto job = MakeJob(Dir.File("a.mpg"), Dir.File("a.wav"), TagsFor(2, 0, 44100));
    // 8 GiB free is enough for the stereo tags, so no pause happens, while the a.mpg source still
    // ends the job with ErrNotSupportedInput.
    Host.FreeBytes = std::int64_t(8) << 30;
    job->DecodeToFloat(job->Facts().SourceName, Dir.File("t.wav"));
    EXPECT_TRUE(Host.Pauses().empty());
    EXPECT_EQ(job->ErrorCode(), ErrNotSupportedInput); // a refusal is a failure of the job
    auto again = MakeJob(Dir.File("a.mpg"), Dir.File("a.wav"), TagsFor(2, 0, 44100));
    // -1 means the space cannot be measured. The stage logs that and goes on without pausing
    // instead of waiting forever.
    Host.FreeBytes = -1;
    again->DecodeToFloat(again->Facts().SourceName, Dir.File("t.wav"));
    EXPECT_TRUE(Host.Pauses().empty());
    EXPECT_TRUE(Host.Logs().back()->Contains("cannot be measured"));
}

struct TDecodeCase
{
    const char* Name;
    int SourceRate;
    int Channels;
    const char* Layout;
    int ExpectedRate;
};

class DecodeWithFFmpeg : public StageTest, public ::testing::WithParamInterface<TDecodeCase>
{
};

TEST_P(DecodeWithFFmpeg, GivesAnAcceptedFloatWavAtTheChosenRate)
{
    const TDecodeCase& c = GetParam();
    // The name contains a blank and a " -x" part, so the path must reach ffmpeg as one input
    // argument.
    const std::string source = Dir.File("src dir -x.flac");
    // A half-second tone, so the frame count must be near half the chosen rate, within 64 frames.
    MakeToneSource(source, c.Channels, c.Layout, c.SourceRate, 0.5, {"-c:a", "flac"});
    auto job = MakeJob(source, Dir.File("out.wav"), TagsFor(c.Channels, 0, c.SourceRate));
    const std::string temp = job->MakeTempName(".wav");
    job->DecodeToFloat(job->Facts().SourceName, temp);
    // RateText follows the RateChoice rules: 96000 gives 48000 and 22050 gives 44100.
    EXPECT_EQ(job->Facts().RateText, std::to_string(c.ExpectedRate));
    ASSERT_TRUE(job->ReadWavHeader(temp));
    EXPECT_EQ(job->Facts().FloatWav.Channels, c.Channels);
    EXPECT_EQ(job->Facts().FloatWav.Rate, c.ExpectedRate);
    EXPECT_NEAR(job->Facts().FloatWav.FrameCount, c.ExpectedRate / 2, 64);
    // Samples read from DataOffset to the end must number exactly FrameCount times channels, so
    // the header's count and the data agree.
    const auto samples = ReadFloats(temp, job->Facts().FloatWav.DataOffset);
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()),
              std::int64_t(job->Facts().FloatWav.FrameCount) * c.Channels);
    auto log = Host.Logs().back();
    EXPECT_EQ(log->Texts(WM_CAPTION).at(0), "Decompress audiofile " + source);
    ::unlink(temp.c_str());
}

INSTANTIATE_TEST_SUITE_P(Decode, DecodeWithFFmpeg,
                         ::testing::Values(TDecodeCase{"stereo_96000", 96000, 2, "stereo", 48000},
                                           TDecodeCase{"stereo_88200", 88200, 2, "stereo", 44100},
                                           TDecodeCase{"surround_48000", 48000, 6, "5.1", 48000},
                                           TDecodeCase{"quad_22050", 22050, 4, "quad", 44100}),
                         [](const auto& row) { return std::string(row.param.Name); });

// Each case: the source layout, its channel count and LFE flag, and for every 5.1 output channel
// the source channel that must land there (-1: silent).
struct TExpandCase
{
    const char* Name;
    const char* Layout;
    int Channels;
    int Lfe;
    int Map[6];
};

class Expansion : public StageTest, public ::testing::WithParamInterface<TExpandCase>
{
};

TEST_P(Expansion, PutsEveryChannelWhereTheLayoutSays)
{
    const TExpandCase& c = GetParam();
    // Channel k holds the constant 0.1 * (k + 1), so each output channel names its source.
    std::string expressions;
    // Joins one constant per channel with |, starting with 0.1 for channel 0.
    for (int k = 0; k < c.Channels; ++k)
        expressions += (k ? "|" : "") + FloatToStrG(0.1 * (k + 1));
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(c.Channels, c.Lfe, 44100));
    const std::string temp = job->MakeTempName(".wav");
    // The source is written straight to the temp name as float PCM, so ExpandTo51 starts from a
    // known file without decoding.
    MakeSource(temp, expressions, c.Layout, 44100, 0.2, {"-c:a", "pcm_f32le"});
    ASSERT_TRUE(job->ReadWavHeader(temp));
    ASSERT_EQ(job->Facts().FloatWav.Channels, c.Channels);
    // ExpandTo51 leaves its 6-channel result at temp and rereads the header, so Facts() then
    // describes the expanded file.
    job->ExpandTo51(job->Facts().FloatWav.Channels, temp);
    ASSERT_EQ(job->ErrorCode(), 0);
    EXPECT_EQ(job->Facts().FloatWav.Channels, 6);
    const auto samples = ReadFloats(temp, job->Facts().FloatWav.DataOffset);
    ASSERT_GE(samples.size(), 6u * 100);
    // Frame 50 lies inside the 0.2 s source. Output channel out of that frame sits at index
    // 50*6+out.
    const std::size_t frame = 50;
    for (int out = 0; out < 6; ++out)
    {
        // A Map entry of -1 means the channel must be silent. Otherwise source channel k shows as
        // 0.1*(k+1): 2.1 puts its third channel, 0.3, on output 3.
        const float expected = c.Map[out] < 0 ? 0.0f : 0.1f * static_cast<float>(c.Map[out] + 1);
        EXPECT_NEAR(samples[frame * 6 + static_cast<std::size_t>(out)], expected, 1e-6)
            << "output channel " << out;
    }
    EXPECT_EQ(Host.Logs().back()->Texts(WM_CAPTION).at(0), "Expand to 5.1 file " + temp);
    ::unlink(temp.c_str());
}

// 3.0 and 2.1 both have three channels and differ only in the LFE flag, which decides whether the
// third channel lands on output 2 or 3.
INSTANTIATE_TEST_SUITE_P(Decode, Expansion,
                         ::testing::Values(TExpandCase{"l3_0", "3.0", 3, 0, {0, 1, 2, -1, -1, -1}},
                                           TExpandCase{"l2_1", "2.1", 3, 1, {0, 1, -1, 2, -1, -1}},
                                           TExpandCase{"l4_0", "4.0", 4, 0, {0, 1, -1, -1, 2, 3}},
                                           TExpandCase{"quad", "quad", 4, 0, {0, 1, -1, -1, 2, 3}},
                                           TExpandCase{"l3_1", "3.1", 4, 1, {0, 1, 2, 3, -1, -1}},
                                           TExpandCase{"l5_0", "5.0", 5, 0, {0, 1, 2, -1, 3, 4}}),
                         [](const auto& row) { return std::string(row.param.Name); });

// 4.1 has no pan rule, so ExpandTo51 fails with code eleven before any ffmpeg run and leaves the
// file byte for byte as it was.
TEST_F(StageTest, FourPointOneHasNoMappingAndEndsWithCodeEleven)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(5, 1, 44100));
    const std::string temp = job->MakeTempName(".wav");
    MakeSource(temp, "0.1|0.2|0.3|0.4|0.5", "4.1", 44100, 0.1, {"-c:a", "pcm_f32le"});
    const auto before = ReadBytes(temp);
    job->ExpandTo51(5, temp);
    EXPECT_EQ(job->ErrorCode(), ErrExpandedNotFloatWav);
    EXPECT_EQ(ReadBytes(temp), before);
    EXPECT_TRUE(Host.Logs().back()->Texts(WM_CAPTION).empty()); // no ffmpeg ran
    ::unlink(temp.c_str());
}

TEST_F(StageTest, AMissingExpansionResultEndsWithCodeEleven)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(3, 0, 44100));
    // A file that was never made ends with the same code as a layout without a mapping.
    job->ExpandTo51(3, Dir.File("never-decoded.wav"));
    EXPECT_EQ(job->ErrorCode(), ErrExpandedNotFloatWav);
}

class SofaPaths : public StageTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(SofaPaths, ANastyPathReachesTheSofalizerIntact)
{
    // The test needs a real SOFA file and skips when the system one is absent.
    const std::string system = "/usr/share/libmysofa/default.sofa";
    if (!FileExists(system))
        GTEST_SKIP() << "no SOFA file on this machine";
    const std::string folder = Dir.File(GetParam());
    std::filesystem::create_directories(folder);
    // The parameter appears in both the folder and the file name, so each special character occurs
    // twice in the path.
    const std::string sofa = folder + "/my " + GetParam() + ".sofa";
    std::filesystem::copy_file(system, sofa);
    // The job takes CurrentSofaFile when it is built. The global is cleared right after so later
    // tests do not inherit it.
    CurrentSofaFile = sofa;
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(2, 0, 44100), false, EConvertMode::Sofa);
    CurrentSofaFile.clear();
    ASSERT_EQ(job->Facts().RateText, "44100"); // chosen from the probed rate at construction
    const std::string temp = job->MakeTempName(".wav");
    const std::string out = job->MakeTempName(".wav");
    MakeToneSource(temp, 2, "stereo", 44100, 0.3, {"-c:a", "pcm_f32le"});
    // Success means ffmpeg opened the copy by that path, with error code 0 and a stereo float WAV
    // at out.
    job->Sofalize(temp, out);
    ASSERT_EQ(job->ErrorCode(), 0);
    ASSERT_TRUE(job->ReadWavHeader(out)) << "sofalizer gave no float WAV for " << sofa;
    EXPECT_EQ(job->Facts().FloatWav.Channels, 2);
    EXPECT_EQ(Host.Logs().back()->Texts(WM_CAPTION).at(0), "Sofalize with ffmpeg " + temp);
    ::unlink(temp.c_str());
    ::unlink(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Decode, SofaPaths,
                         ::testing::Values("plain", "blank s", "co:lon", "com,ma;semi", "br[ack]et", "quo'te",
                                           "back\\slash", "equ=als", "all :,;[]'\\= of them"),
                         [](const auto& row)
                         {
                             // gtest names allow only letters, digits and _, so every other
                             // character becomes _.
                             std::string name;
                             for (char ch : std::string(row.param))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The decoded file's samples start far later than the sofalizer's output's (a large chunk before
// its "fmt "): the result must come from the output's own data offset, or the big offset would
// cut away most of the sound.
TEST_F(StageTest, TheSofalizersOutputIsReadPastItsOwnHeader)
{
    const std::string system = "/usr/share/libmysofa/default.sofa";
    if (!FileExists(system))
        GTEST_SKIP() << "no SOFA file on this machine";
    CurrentSofaFile = system;
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(2, 0, 44100), false, EConvertMode::Sofa);
    CurrentSofaFile.clear();
    ASSERT_EQ(job->Facts().RateText, "44100"); // chosen from the probed rate at construction
    constexpr int frames = 22050;
    // 200000 junk bytes exceed the 176400 bytes of the output's samples (22050 stereo frames of 8
    // bytes), so reading at the decoded file's offset would find almost nothing.
    constexpr std::size_t junkBytes = 200000; // more than the output's samples take
    std::vector<float> samples(2 * frames);
    // A 0.5-amplitude sine on both channels, so the spool peak exceeds 0.01 only if sound got
    // through.
    for (int n = 0; n < frames; ++n)
        samples[2 * n] = samples[2 * n + 1] = 0.5f * std::sin(0.05f * static_cast<float>(n));
    const std::string temp = job->MakeTempName(".wav");
    TWavBuilder()
        .Chunk("JUNK", std::vector<std::uint8_t>(junkBytes, 0))
        .Fmt(2, 44100, 32)
        .Fact(frames)
        .Data(samples)
        .Write(temp);
    ASSERT_TRUE(job->ReadWavHeader(temp));
    // The decoded file's offset is confirmed to lie past the junk before FloatWavToSpool runs.
    ASSERT_GT(job->Facts().FloatWav.DataOffset, static_cast<std::int32_t>(junkBytes));

    TFloatSpool spool(JobTempDir());
    TPeakScan peak;
    // In sofa mode this sofalizes temp, reads the output's own header, and spools from that
    // offset. It has removed temp when it returns.
    job->FloatWavToSpool(temp, spool, peak);
    ASSERT_EQ(job->ErrorCode(), 0);
    EXPECT_LT(job->Facts().FloatWav.DataOffset, 4096) << "the last header read is the sofalizer's own";
    // Count is in samples and is halved to frames; 4096 frames of slack allow the filter to change
    // the length.
    EXPECT_NEAR(static_cast<double>(spool.Count() / 2), frames, 4096.0);
    EXPECT_GT(peak.Max, 0.01f) << "no sound reached the spool";
    EXPECT_FALSE(FileExists(temp));
}

TEST_F(StageTest, SofalizeRefusesAnInputThatIsNotAFloatWav)
{
    auto job = MakeJob(Dir.File("s.wav"), Dir.File("o.wav"), TagsFor(2, 0, 44100), false, EConvertMode::Sofa);
    const std::string bad = Dir.File("bad.wav");
    // A 16-bit integer WAV. Sofalize must check the header first and refuse with its own code
    // without creating an output.
    TWavBuilder().Fmt(2, 44100, 16, 1).Fact(1).Data({0.0f}).Write(bad);
    job->Sofalize(bad, Dir.File("out.wav"));
    EXPECT_EQ(job->ErrorCode(), ErrSofaInputNotFloatWav);
    EXPECT_FALSE(FileExists(Dir.File("out.wav")));
}

// A decoded file over 4 GiB: ffmpeg wraps the RIFF and data sizes but keeps the frame count. The
// reader takes the samples to the end of the file (a sparse file: nothing is written to disk).
TEST(Decode, AFileOverFourGiBWithWrappedSizesIsReadToItsEnd)
{
    TScratchDir dir;
    const std::string name = dir.File("big.wav");
    // At 24 bytes per 5.1 frame, frames*24 is 4294991280. The data size written is that modulo
    // 2^32, which is 23984.
    const std::int64_t frames = (std::int64_t(1) << 32) / 24 + 1000; // 5.1, a little over 4 GiB
    const std::uint32_t wrapped = static_cast<std::uint32_t>(frames * 24);
    TWavBuilder()
        .Fmt(6, 44100, 32)
        .Fact(static_cast<std::uint32_t>(frames))
        .ChunkHeader("data", wrapped)
        .Write(name);
    const std::int64_t header = 12 + 24 + 12 + 8;
    // resize_file extends the file sparsely to the header plus the full sample bytes, so the
    // reader sees the true length.
    std::filesystem::resize_file(name, static_cast<std::uintmax_t>(header + frames * 24));
    TFileStream stream = TFileStream::OpenRead(name);
    TWavHeaderInfo info;
    ASSERT_TRUE(ParseFloatWavHeader(stream, info));
    EXPECT_FALSE(info.Unfinished);
    // FrameCount comes from fact and SampleBytes from the file length, not from the wrapped data
    // size.
    EXPECT_EQ(info.FrameCount, frames);
    EXPECT_EQ(info.DataOffset, header);
    EXPECT_EQ(info.SampleBytes, frames * 24);
}

TEST(Decode, AnUnfinishedHeaderIsMarkedSo)
{
    TScratchDir dir;
    const std::string name = dir.File("cut.wav");
    // Fact 0 with data size 0xFFFFFFFF and 800 bytes after it is rejected and marked Unfinished,
    // which the wrapped-size file above is not.
    TWavBuilder().Fmt(2, 44100, 32).Fact(0).ChunkHeader("data", 0xFFFFFFFFu).Write(name);
    std::filesystem::resize_file(name, 12 + 24 + 12 + 8 + 800);
    TFileStream stream = TFileStream::OpenRead(name);
    TWavHeaderInfo info;
    EXPECT_FALSE(ParseFloatWavHeader(stream, info));
    EXPECT_TRUE(info.Unfinished);
}

} // namespace
} // namespace sonvexa
