/*
 * Tests the media probe, which reads ffmpeg's text report of an input into an Mp3TagRecord:
 * channels, LFE, sample rate, whether there are several audio streams, tags and duration. The pure
 * tests pass report lines straight to TagValue, StreamLines, ParseStreamList, ParseProbeReport,
 * LayoutRefusal and DecodedCodecOf. The file tests use a real ffmpeg to make short silent files in
 * a temporary directory and run ProbeMediaFile on them. The last group links the child helper as
 * ffmpeg and steers it through SONVEXA_FAKE_* environment variables, to check arguments, echoed
 * output, pumping and failure. The fixtures set or clear the global FFmpegPath in SetUp and
 * TearDown, so a path set by one test never reaches the next.
 */
#include "sources/MediaProbe.h"

#include "commands/ChildSupport.h"
#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using test::NoChildLeft;

// Builds an expected record. The tags are given in the order title, artist, album, year, genre,
// comment; any left out become empty, so {"T"} gives title T and five empty strings.
Mp3TagRecord Record(std::int32_t channels, std::int32_t lfe, std::int32_t rate, bool multiple = false,
                    std::vector<std::string> tags = {})
{
    // Pads the list to six so the indexing below never runs past the end; {"Stream", "", "Disc"}
    // gains three empty strings.
    tags.resize(6);
    Mp3TagRecord r;
    r.Title = tags[0];
    r.Artist = tags[1];
    r.Album = tags[2];
    r.Year = tags[3];
    r.Genre = tags[4];
    r.Comment = tags[5];
    r.MultipleAudio = multiple;
    r.Channels = channels;
    r.LFE = lfe;
    r.SampleRate = rate;
    return r;
}

// Compares field by field with EXPECT, so every wrong field is reported, not only the first.
// Duration, Streams and ListedFile are not compared here; the tests that need them check them
// directly.
void ExpectRecord(const Mp3TagRecord& got, const Mp3TagRecord& want)
{
    EXPECT_EQ(got.Channels, want.Channels);
    EXPECT_EQ(got.LFE, want.LFE);
    EXPECT_EQ(got.SampleRate, want.SampleRate);
    EXPECT_EQ(got.MultipleAudio, want.MultipleAudio);
    EXPECT_EQ(got.Title, want.Title);
    EXPECT_EQ(got.Artist, want.Artist);
    EXPECT_EQ(got.Album, want.Album);
    EXPECT_EQ(got.Year, want.Year);
    EXPECT_EQ(got.Genre, want.Genre);
    EXPECT_EQ(got.Comment, want.Comment);
}

// ---- TagValue ----

TEST(TagValue, TakesTheTextAfterTheFirstColonBlank)
{
    // The value starts after the first ": ", so "Hello: World " keeps its inner colon and its
    // trailing blank. A line with no ": " loses only its first character, and an empty line gives
    // an empty value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"    title           : Hello: World ", "Hello: World "},
        {"    artist          : ", ""},
        {"no separator", "o separator"},
        {"key:value", "ey:value"},
        {"", ""},
    };
    // Streaming the line into the failure message names the case that failed.
    for (const auto& [line, value] : cases)
        EXPECT_EQ(TagValue(line), value) << line;
}

// ---- The rule table on stored report lines ----

struct TReportCase
{
    // One row of the table. Name names the generated test. Lines is the report. KeepTags is the
    // re-probe flag. Before is the record passed in, so a row can show which fields survive.
    // Result and After are the expected return value and record.
    const char* Name;
    std::vector<std::string> Lines;
    bool KeepTags;
    Mp3TagRecord Before;
    bool Result;
    Mp3TagRecord After;
};

// gtest calls this to print a parameter in messages; printing only the name keeps the vectors and
// records out of the output.
void PrintTo(const TReportCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ProbeReport : public ::testing::TestWithParam<TReportCase>
{
};

TEST_P(ProbeReport, FillsTheRecord)
{
    // The record starts as a copy of Before, because ParseProbeReport updates a record that
    // already exists; the re-probe rows depend on this.
    Mp3TagRecord info = GetParam().Before;
    EXPECT_EQ(ParseProbeReport(GetParam().Lines, info, GetParam().KeepTags), GetParam().Result);
    ExpectRecord(info, GetParam().After);
}

// A 5.1(side) stream at 48000 Hz, which several rows share; on its own it yields 6 channels, LFE 1
// and rate 48000.
const std::string Ac3 = "  Stream #0:0: Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s";
// Every field differs from the defaults, so each row that starts from it shows which fields a
// parse overwrites. The comment survives in every such row, and so do the other tags when KeepTags
// is set.
const Mp3TagRecord Stale =
    Record(8, 1, 22050, true, {"old title", "old artist", "old album", "1970", "old genre", "kept comment"});

// The rows pin the stream choice. The layout sets channels and LFE: 2.1 gives 3/1, 3.0 gives 3/0
// and 6.1 gives 7/1. A layout that is unknown or refused gives LFE -1 and false. The rate is 0
// with no "Hz," or an unreadable number, and a rate below 1024 fails. Mono is counted but fails.
// More channels win, then the higher rate, then the earlier line. Two stream lines set
// MultipleAudio. Tags are read only after a "Metadata:" line, and a stream's block overrides the
// file's block.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeReport,
    ::testing::Values(
        TReportCase{"ZeroChannelsIgnored",
                    {"  Stream #0:0: Audio: none, 48000 Hz, 0 channels"},
                    false,
                    {},
                    false,
                    Record(-1, -1, -1)},
        TReportCase{"TenChannelsAreCountedAndRefused",
                    {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 10 channels, s16"},
                    false,
                    {},
                    false,
                    Record(10, -1, 48000)},
        TReportCase{"TwelveChannelsAreNotReadAsTwo",
                    {"  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 12 channels, s16"},
                    false,
                    {},
                    false,
                    Record(12, -1, 48000)},
        TReportCase{"NoHzCommaGivesRateZero",
                    {"  Stream #0:0: Audio: dts, 5.1(side), fltp"},
                    false,
                    {},
                    false,
                    Record(6, 1, 0)},
        TReportCase{"UnreadableRateGivesZero",
                    {"  Stream #0:0: Audio: pcm, 4x8 Hz, stereo"},
                    false,
                    {},
                    false,
                    Record(2, 0, 0)},
        TReportCase{"RateBelow1024Fails",
                    {"  Stream #0:0: Audio: pcm, 1000 Hz, stereo"},
                    false,
                    {},
                    false,
                    Record(2, 0, 1000)},
        TReportCase{"RateAfterParenthesesAndSlash",
                    {"    Stream #0:1(eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, 5.1, fltp, 384 "
                     "kb/s (default)"},
                    false,
                    {},
                    true,
                    Record(6, 1, 48000)},
        TReportCase{"HigherRateWinsAmongEqualChannels",
                    {Ac3, "  Stream #0:1: Audio: dts, 96000 Hz, 5.1(side), fltp"},
                    false,
                    {},
                    true,
                    Record(6, 1, 96000, true)},
        TReportCase{"FullTieKeepsTheFirst",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 2.1", "  Stream #0:1: Audio: pcm, 48000 Hz, 3.0"},
                    false,
                    {},
                    true,
                    Record(3, 1, 48000, true)},
        TReportCase{"FullTieKeepsTheFirstReversed",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 3.0", "  Stream #0:1: Audio: pcm, 48000 Hz, 2.1"},
                    false,
                    {},
                    true,
                    Record(3, 0, 48000, true)},
        TReportCase{
            "MoreChannelsWinAtALowerRate",
            {"  Stream #0:0: Audio: pcm, 96000 Hz, stereo", "  Stream #0:1: Audio: ac3, 44100 Hz, 5.1, fltp"},
            false,
            {},
            true,
            Record(6, 1, 44100, true)},
        TReportCase{"TwoChannelsWord",
                    {"  Stream #0:0: Audio: opus, 48000 Hz, 2 channels, fltp"},
                    false,
                    {},
                    true,
                    Record(2, 0, 48000)},
        TReportCase{"SixPointOne",
                    {"  Stream #0:0: Audio: dts, 48000 Hz, 6.1, fltp"},
                    false,
                    {},
                    true,
                    Record(7, 1, 48000)},
        TReportCase{"SixPointOneBack",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 6.1(back), s16"},
                    false,
                    {},
                    true,
                    Record(7, 1, 48000)},
        TReportCase{"SevenPointZero",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.0, s16"},
                    false,
                    {},
                    true,
                    Record(7, 0, 48000)},
        TReportCase{"SevenPointOne",
                    {"  Stream #0:0: Audio: truehd, 48000 Hz, 7.1, s32 (24 bit)"},
                    false,
                    {},
                    true,
                    Record(8, 1, 48000)},
        TReportCase{"SevenPointOneWide",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.1(wide), s16"},
                    false,
                    {},
                    true,
                    Record(8, 1, 48000)},
        TReportCase{"SevenPointOneWideSide",
                    {"  Stream #0:0: Audio: dts (DTS-HD MA), 48000 Hz, 7.1(wide-side), s32p (24 bit)"},
                    false,
                    {},
                    true,
                    Record(8, 1, 48000)},
        TReportCase{"SixPointOneFrontIsRefused",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 6.1(front), s16"},
                    false,
                    {},
                    false,
                    Record(7, -1, 48000)},
        TReportCase{"SevenPointZeroFrontIsRefused",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.0(front), s16"},
                    false,
                    {},
                    false,
                    Record(7, -1, 48000)},
        TReportCase{"OctagonalIsRefused",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, octagonal, s16"},
                    false,
                    {},
                    false,
                    Record(8, -1, 48000)},
        TReportCase{"SevenPointOneChosenBesideStereo",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.1, s16",
                     "  Stream #0:1: Audio: pcm, 44100 Hz, stereo, s16"},
                    false,
                    {},
                    true,
                    Record(8, 1, 48000, true)},
        TReportCase{"UnknownLayoutNeverChosenBesideAKnownOne",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, hexagonal, s16",
                     "  Stream #0:1: Audio: pcm, 44100 Hz, stereo, s16"},
                    false,
                    {},
                    true,
                    Record(2, 0, 44100, true)},
        TReportCase{"FileNameOnTheInputLineIsNoStream",
                    {"Input #0, flac, from '/music/Live Stream Audio 5.1.flac':",
                     "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16"},
                    false,
                    {},
                    true,
                    Record(2, 0, 44100)},
        TReportCase{"TagReadingLikeAStreamIsNoStream",
                    {"Input #0, flac, from 'a.flac':", "  Metadata:",
                     "    title           : Stream #0:7: Audio: dts, 192000 Hz, 5.1(side)",
                     "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16"},
                    false,
                    {},
                    true,
                    Record(2, 0, 44100, false, {"Stream #0:7: Audio: dts, 192000 Hz, 5.1(side)"})},
        TReportCase{"NoMetadataLeavesTagsEmpty",
                    {Ac3},
                    false,
                    Stale,
                    true,
                    Record(6, 1, 48000, false, {"", "", "", "", "", "kept comment"})},
        TReportCase{"TagsBeforeTheMetadataLineAreNotRead",
                    {"    title           : early", Ac3, "  Metadata:", "    genre           : Jazz"},
                    false,
                    {},
                    true,
                    Record(6, 1, 48000, false, {"", "", "", "", "Jazz"})},
        TReportCase{"StreamBlocksAfterTheFileBlockWin",
                    {"  Metadata:", "    title           : File", "    album           : Disc", Ac3,
                     "    Metadata:", "      title           : Stream"},
                    false,
                    {},
                    true,
                    Record(6, 1, 48000, false, {"Stream", "", "Disc"})},
        TReportCase{"ReprobeKeepsTheStrings",
                    {"  Metadata:", "    title           : New", Ac3},
                    true,
                    Stale,
                    true,
                    Record(6, 1, 48000, false,
                           {"old title", "old artist", "old album", "1970", "old genre", "kept comment"})},
        TReportCase{"ReprobeWithoutUsableStream",
                    {"  Stream #0:0: Audio: pcm, 48000 Hz, mono"},
                    true,
                    Stale,
                    false,
                    Record(1, 0, 48000, false,
                           {"old title", "old artist", "old album", "1970", "old genre", "kept comment"})}),
    [](const auto& p) { return std::string(p.param.Name); });

// ---- Stream lines that a tag forged ----

// ffmpeg prints tag keys unescaped, so a key holding a newline puts whole lines of its own into the
// report, at any indentation. These reports are what ffmpeg prints for such keys.
const std::vector<std::string> ForgedReport = {
    "Input #0, ogg, from 'f.ogg':",
    "  Metadata:",
    "    k",
    "    Stream #0:5: Audio: ac3, 48000 Hz, 5.1(side), fltp: x", // under the header: a key's line
    "  Duration: 00:00:00.10, start: 0.000000, bitrate: 84 kb/s",
    "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16",
    "    Metadata:",
    "      j",
    "    Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp", // level with the header
    "      i",
    "  Stream #0:1: Audio: dts, 96000 Hz, 5.1(side), fltp", // mimics a real line: only the list tells
    "i2: y",
    "",
    "      title           : T",
    "                      :   Stream #0:3: Audio: ac3, 48000 Hz, 5.1(side), fltp",
    "  Stream #0:1: Audio: flac, 22050 Hz, mono, s16",
    "    Metadata:",
    "      h",
    "  Stream #0:2: Audio: ac3, 48000 Hz, 5.1(side), fltp",
    "h2: z",
    "At least one output file must be specified",
};

// Builds one entry as ffprobe's stream list holds it. StreamLines matches a report line against
// index, type, codec, rate, channels and layout.
TProbedStream Listed(int index, const char* type, const char* codec, std::int32_t rate, std::int32_t channels,
                     const char* layout)
{
    TProbedStream s;
    s.Index = index;
    s.Type = type;
    s.Codec = codec;
    s.SampleRate = rate;
    s.Channels = channels;
    s.Layout = layout;
    return s;
}

// Lists only the file's two real flac streams (0 and 1). The ac3 and dts lines that tag keys forge
// in ForgedReport therefore match no entry.
const TProbedStreams ForgedReportStreams = {Listed(0, "audio", "flac", 44100, 2, "stereo"),
                                            Listed(1, "audio", "flac", 22050, 1, "mono")};

TEST(StreamLines, KeyLinesUnderAMetadataHeaderAreNoStreams)
{
    // Without ffprobe's list only the lines a key put deeper than its block's header are known as
    // forged.
    EXPECT_EQ(StreamLines(ForgedReport), (std::vector<std::size_t>{5, 8, 10, 15, 18}));
}

TEST(StreamLines, WithTheStreamListOnlyTheRealStreamsAreRead)
{
    EXPECT_EQ(StreamLines(ForgedReport, &ForgedReportStreams), (std::vector<std::size_t>{5, 15}));
    Mp3TagRecord info;
    EXPECT_TRUE(ParseProbeReport(ForgedReport, info, false, &ForgedReportStreams));
    // Stereo beats mono on channel count. Two streams set MultipleAudio. The title is "T" from the
    // stream block, and the continuation line beneath it adds nothing.
    ExpectRecord(info, Record(2, 0, 44100, true, {"T"}));
}

struct TListedCase
{
    const char* Name;
    std::vector<std::string> Lines;
    TProbedStreams Streams;
    // The positions in Lines that StreamLines is expected to accept.
    std::vector<std::size_t> Read;
};

TEST(StreamLines, EachLineMustAgreeWithItsListedStream)
{
    // A single listed 5.1(side) ac3 stream at index 1. Each row below changes one field of an
    // otherwise matching line, or its layout, to show that the field must agree.
    const TProbedStreams ac3 = {Listed(1, "audio", "ac3", 48000, 6, "5.1(side)")};
    // Matches the list on input 0, index 1, codec, rate and layout. The "(eng)" language tag and
    // the trailing fields do not stop it matching.
    const std::string real = "  Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s";
    // Rows with an empty Read expect every line to be rejected. The last two rows list an empty
    // layout, which accepts the layout ffmpeg prints, whether it is a named layout or "10
    // channels".
    for (const TListedCase& c : std::vector<TListedCase>{
             {"Honest", {real}, ac3, {0}},
             {"OtherIndex", {"  Stream #0:2(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp"}, ac3, {}},
             {"OtherInput", {"  Stream #1:1: Audio: ac3, 48000 Hz, 5.1(side), fltp"}, ac3, {}},
             {"NotAudio", {real}, {Listed(1, "video", "ac3", 48000, 6, "5.1(side)")}, {}},
             {"OtherRate", {"  Stream #0:1: Audio: ac3, 44100 Hz, 5.1(side), fltp"}, ac3, {}},
             {"OtherLayout", {"  Stream #0:1: Audio: ac3, 48000 Hz, stereo, fltp"}, ac3, {}},
             {"OtherCodec", {"  Stream #0:1: Audio: dts, 48000 Hz, 5.1(side), fltp"}, ac3, {}},
             // A language tag sits on the real line before its codec: it cannot name one.
             {"CodecInTheLanguage",
              {"  Stream #0:1(x): Audio: ac3, 48000 Hz, 5.1(side)): Audio: dts, 48000 Hz, 5.1(side)"},
              ac3,
              {}},
             // Two lines for one stream that differ: the real one cannot be told, neither is read.
             {"TwoDifferentLines", {real, real + " dts"}, ac3, {}},
             // A stream in two programs is printed twice, alike: both are read, as before.
             {"OneStreamInTwoPrograms", {"  Program 1", real, "  Program 2", real}, ac3, {1, 3}},
             // ffmpeg guesses a layout for a stream that names none; ffprobe reports it unknown.
             {"GuessedLayout",
              {"  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16"},
              {Listed(0, "audio", "pcm_s16le", 44100, 1, "")},
              {0}},
             {"UnknownLayout",
              {"  Stream #0:0: Audio: pcm_s16le, 44100 Hz, 10 channels, s16"},
              {Listed(0, "audio", "pcm_s16le", 44100, 10, "")},
              {0}},
         })
        EXPECT_EQ(StreamLines(c.Lines, &c.Streams), c.Read) << c.Name;
}

TEST(StreamLines, ParsesFFprobesStreamList)
{
    // ffprobe prints each stream as [STREAM] ... [/STREAM] with key=value lines. The "index=9"
    // outside any section must not create an entry.
    const TProbedStreams streams = ParseStreamList({"[STREAM]",         "index=0",
                                                    "codec_name=h264",  "codec_type=video",
                                                    "[/STREAM]",        "[STREAM]",
                                                    "index=1",          "codec_name=ac3",
                                                    "codec_type=audio", "sample_rate=48000",
                                                    "channels=6",       "channel_layout=5.1(side)",
                                                    "[/STREAM]",        "[STREAM]",
                                                    "index=2",          "codec_name=pcm_s16le",
                                                    "codec_type=audio", "sample_rate=44100",
                                                    "channels=1",       "channel_layout=unknown",
                                                    "[/STREAM]",        "index=9"});
    // A video stream is kept in the list too, so there are three entries. ASSERT stops the test
    // before the indexing below if the count is wrong.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].Type, "video");
    EXPECT_EQ(streams[1].Index, 1);
    EXPECT_EQ(streams[1].Codec, "ac3");
    EXPECT_EQ(streams[1].SampleRate, 48000);
    EXPECT_EQ(streams[1].Channels, 6);
    EXPECT_EQ(streams[1].Layout, "5.1(side)");
    // ffprobe's "unknown" layout is stored as empty, which the matching treats as "any layout
    // printed".
    EXPECT_EQ(streams[2].Layout, "");
    EXPECT_EQ(streams[2].Index, 2);
}

// A refused layout of seven or more channels is named in the refusal; other refusals are not about
// the layout.
TEST(ProbeReport, NamesARefusedLayout)
{
    // A channel count from "N channels" is named even when a parenthesised channel list follows
    // it. A named layout also states its channel count. Supported layouts give an empty refusal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Stream #0:0: Audio: pcm, 48000 Hz, 9 channels, s16", "9 channels are not supported"},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, 16 channels (FL+FR+FC), s16", "16 channels are not supported"},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, octagonal, s16",
         "The channel layout octagonal (8 channels) is not supported"},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.0(front), s16",
         "The channel layout 7.0(front) (7 channels) is not supported"},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, 7.1, s16", ""},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, mono, s16", ""},
        {"  Stream #0:0: Audio: pcm, 48000 Hz, 5.1(side), s16", ""},
    };
    for (const auto& [line, refusal] : cases)
    {
        Mp3TagRecord info;
        // The return value is ignored; only the record that LayoutRefusal reads matters here.
        ParseProbeReport({line}, info, false);
        EXPECT_EQ(LayoutRefusal(info), refusal) << line;
    }
}

// ---- The probe on files made with ffmpeg ----

std::string FFmpegBesideTests()
{
    // Gives an empty string when no ffmpeg is found; SetUp and the ffprobe checks rely on this.
    return FindFFmpeg();
}

class ProbeFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here, before mkdtemp, leaves Dir empty, and TearDown then removes nothing.
        if (FFmpegBesideTests().empty())
            GTEST_SKIP() << "no ffmpeg beside the test program";
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/sonvexa-probe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The trailing slash lets every test append a file name directly.
        Dir = std::string(pattern) + "/";
        FFmpegPath.clear(); // the probe then finds ffmpeg beside the program itself
    }
    void TearDown() override
    {
        // FTW_DEPTH visits the entries before their directory, so remove() can delete the
        // directory last. FTW_PHYS removes the ffmpeg symlinks themselves rather than following
        // them to their targets. 8 is nftw's limit on open descriptors.
        if (!Dir.empty())
            nftw(
                Dir.c_str(),
                [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 8,
                FTW_DEPTH | FTW_PHYS);
        // Clears any path a test set, for example to a link inside the deleted Dir.
        FFmpegPath.clear();
    }

    // Writes a short file of silence with ffmpeg: one anullsrc input per layout@rate, all mapped.
    std::string Make(const std::string& name, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& extra = {})
    {
        // "5.1(side)@48000" becomes -i anullsrc=channel_layout=5.1(side):sample_rate=48000,
        // lasting 0.1 s. The text before '@' is the layout and the text after it is the rate.
        TProcess ffmpeg;
        ffmpeg.Executable = FFmpegBesideTests();
        ffmpeg.Parameters = {"-v", "error", "-y"};
        for (const std::string& input : inputs)
        {
            const std::size_t at = input.find('@');
            ffmpeg.Parameters.insert(
                ffmpeg.Parameters.end(),
                {"-f", "lavfi", "-t", "0.1", "-i",
                 "anullsrc=channel_layout=" + input.substr(0, at) + ":sample_rate=" + input.substr(at + 1)});
        }
        // Maps each input by position, so that each one becomes its own output stream.
        for (std::size_t i = 0; i < inputs.size(); ++i)
            ffmpeg.Parameters.insert(ffmpeg.Parameters.end(), {"-map", std::to_string(i)});
        // The extra options go after the maps and before the output name, because ffmpeg applies
        // output options to the file that follows them.
        ffmpeg.Parameters.insert(ffmpeg.Parameters.end(), extra.begin(), extra.end());
        ffmpeg.Parameters.push_back(Dir + name);
        const std::vector<std::string> report = RunCollectOutput(ffmpeg, false);
        // "-v error" keeps the report to errors, so its first line is the likeliest reason when no
        // file appears.
        EXPECT_TRUE(FileExists(Dir + name)) << (report.empty() ? "" : report.front());
        return Dir + name;
    }

    std::string Dir;
};

struct TFileCase
{
    const char* Name;
    const char* FileName;
    std::vector<std::string> Inputs;
    std::vector<std::string> Extra;
    bool Result;
    Mp3TagRecord After;
};

void PrintTo(const TFileCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Combines the file fixture, with its temporary Dir and ffmpeg check, with one table row as the
// parameter.
class ProbeFileTable : public ProbeFiles, public ::testing::WithParamInterface<TFileCase>
{
};

TEST_P(ProbeFileTable, ReadsStreamsAndTags)
{
    const TFileCase& c = GetParam();
    const std::string path = Make(c.FileName, c.Inputs, c.Extra);
    // Starts with zero channels, MultipleAudio set and every tag filled, so each row shows that a
    // full probe replaces all of these and keeps only the comment.
    Mp3TagRecord info = Record(0, 0, 0, true, {"x", "x", "x", "x", "x", "my comment"});
    // The two false flags ask for a full probe (tags read from the file) and no pumping.
    EXPECT_EQ(ProbeMediaFile(path, info, false, false), c.Result);
    ExpectRecord(info, c.After);
    EXPECT_TRUE(NoChildLeft());
}

// Sets the comment to the prefilled one, which Record would leave empty but every full probe
// keeps.
Mp3TagRecord Commented(Mp3TagRecord r)
{
    r.Comment = "my comment";
    return r;
}

// Each pair becomes "-metadata key=value", which ffmpeg writes into the output file as a tag.
std::vector<std::string> Meta(std::vector<std::pair<std::string, std::string>> tags)
{
    std::vector<std::string> args;
    for (const auto& [key, value] : tags)
        args.insert(args.end(), {"-metadata", key + "=" + value});
    return args;
}

// Mono fails as in the report table. The octagonal and mono inputs merged by amerge give 9
// channels with LFE -1, and the probe refuses them. Artist wins over composer, and year over date,
// whichever order they are written in. Composer, date and album_artist fill in when nothing else
// names the artist or year. Upper-case keys are recognised and their values keep their case. Tags
// that are missing overwrite the prefilled "x" with empty strings.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFileTable,
    ::testing::Values(
        TFileCase{"Stereo", "stereo.wav", {"stereo@44100"}, {}, true, Commented(Record(2, 0, 44100))},
        TFileCase{
            "FivePointOneSide", "side.wav", {"5.1(side)@48000"}, {}, true, Commented(Record(6, 1, 48000))},
        TFileCase{"TwoPointOne", "two1.wav", {"2.1@48000"}, {}, true, Commented(Record(3, 1, 48000))},
        TFileCase{"Quad", "quad.wav", {"quad@48000"}, {}, true, Commented(Record(4, 0, 48000))},
        TFileCase{"FourPointOne", "four1.wav", {"4.1@96000"}, {}, true, Commented(Record(5, 1, 96000))},
        TFileCase{"Mono", "mono.wav", {"mono@44100"}, {}, false, Commented(Record(1, 0, 44100))},
        TFileCase{"SevenPointOne", "seven1.wav", {"7.1@48000"}, {}, true, Commented(Record(8, 1, 48000))},
        TFileCase{"SixPointOneFlac", "six1.flac", {"6.1@48000"}, {}, true, Commented(Record(7, 1, 48000))},
        TFileCase{"SevenPointOneWideW64",
                  "wide.w64",
                  {"7.1(wide)@48000"},
                  {},
                  true,
                  Commented(Record(8, 1, 48000))},
        TFileCase{"NineChannels",
                  "nine.wav",
                  {"octagonal@48000", "mono@48000"},
                  {"-filter_complex", "amerge"},
                  false,
                  Commented(Record(9, -1, 48000))},
        TFileCase{"TwoStreams",
                  "two.mka",
                  {"5.1@48000", "stereo@44100"},
                  {"-c:a:0", "ac3", "-c:a:1", "pcm_s16le"},
                  true,
                  Commented(Record(6, 1, 48000, true))},
        TFileCase{
            "ComposerThenArtistDateThenYear",
            "tags1.flac",
            {"stereo@44100"},
            Meta({{"composer", "Bach"},
                  {"artist", "Gould"},
                  {"date", "1981-04-01"},
                  {"year", "1982"},
                  {"album", "Variations"},
                  {"genre", "Classical"},
                  {"title", "Aria"}}),
            true,
            Record(2, 0, 44100, false, {"Aria", "Gould", "Variations", "1982", "Classical", "my comment"})},
        TFileCase{"ArtistThenComposerYearThenDate",
                  "tags2.flac",
                  {"stereo@44100"},
                  Meta({{"artist", "Gould"}, {"composer", "Bach"}, {"year", "1982"}, {"date", "1981-04-01"}}),
                  true,
                  Record(2, 0, 44100, false, {"", "Gould", "", "1982", "", "my comment"})},
        TFileCase{"ComposerAndDateAlone",
                  "tags3.flac",
                  {"stereo@44100"},
                  Meta({{"composer", "Bach"}, {"date", "1981-04-01"}}),
                  true,
                  Record(2, 0, 44100, false, {"", "Bach", "", "1981-04-01", "", "my comment"})},
        TFileCase{"UpperCaseKeysKeepTheirValuesCase",
                  "upper.flac",
                  {"stereo@48000"},
                  Meta({{"TITLE", "Loud TITLE"}, {"GENRE", "RoCk"}}),
                  true,
                  Record(2, 0, 48000, false, {"Loud TITLE", "", "", "", "RoCk", "my comment"})},
        TFileCase{"AlbumArtistSetsArtist",
                  "aa.flac",
                  {"stereo@48000"},
                  Meta({{"album_artist", "Various"}}),
                  true,
                  Record(2, 0, 48000, false, {"", "Various", "", "", "", "my comment"})},
        TFileCase{"NonAsciiValues",
                  "utf8.flac",
                  {"5.1(side)@48000"},
                  Meta({{"title", "H\xc3\xb6he \xe2\x80\x9cx\xe2\x80\x9d"},
                        {"artist", "\xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0"}}),
                  true,
                  Record(6, 1, 48000, false,
                         {"H\xc3\xb6he \xe2\x80\x9cx\xe2\x80\x9d", "\xe5\xae\x87\xe5\xa4\x9a\xe7\x94\xb0", "",
                          "", "", "my comment"})},
        TFileCase{"TitleThatReadsLikeAStream",
                  "fake.flac",
                  {"stereo@44100"},
                  Meta({{"title", "Stream #0:7: Audio: dts, 192000 Hz, 5.1(side)"}}),
                  true,
                  Record(2, 0, 44100, false,
                         {"Stream #0:7: Audio: dts, 192000 Hz, 5.1(side)", "", "", "", "", "my comment"})},
        TFileCase{"StreamWordsInTheFileName",
                  "Live Stream Audio 5.1.flac",
                  {"stereo@44100"},
                  {},
                  true,
                  Commented(Record(2, 0, 44100))},
        TFileCase{"BlanksAndQuotesInThePath",
                  "it's a \"quoted\" name.wav",
                  {"quad@44100"},
                  {},
                  true,
                  Commented(Record(4, 0, 44100))}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ProbeFiles, ReprobeKeepsTheTagsAndPumpsWhenAsked)
{
    // The file has 5.1(side) at 48000 Hz and its own title and artist, unlike the record passed
    // in.
    const std::string path =
        Make("retag.flac", {"5.1(side)@48000"}, Meta({{"title", "On disk"}, {"artist", "Someone"}}));
    Mp3TagRecord info = Record(2, 0, 44100, false, {"Mine", "Me", "", "", "", "c"});
    int pumped = 0;
    // With keepTags set, only the stream fields change, so "Mine" and "Me" stay. With pumpMessages
    // set, the callback must run at least once.
    EXPECT_TRUE(ProbeMediaFile(path, info, true, true, [&pumped]() { ++pumped; }));
    ExpectRecord(info, Record(6, 1, 48000, false, {"Mine", "Me", "", "", "", "c"}));
    EXPECT_GT(pumped, 0);
}

TEST_F(ProbeFiles, RelativeNameThatLooksLikeAnOption)
{
    // "-f wav" is needed because the name "-i" has no extension from which ffmpeg could infer a
    // format.
    Make("-i", {"stereo@44100"}, {"-f", "wav"});
    // getcwd fails when the path is longer than the buffer; ASSERT then stops the test before
    // chdir.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(Dir.c_str()), 0);
    Mp3TagRecord info;
    // A relative name that reads like an option. It is passed after the probe's own "-i", so
    // ffmpeg opens it as the input.
    const bool result = ProbeMediaFile("-i", info, false, false);
    // Changes back before the EXPECTs, so a failed probe never leaves later tests in the deleted
    // directory.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(result);
    EXPECT_EQ(info.Channels, 2);
}

// A file whose tag keys (and a value, and the title) hold a newline and a line that reads like a
// stream: the probe reads the streams the file has.
const std::string ForgedLine = "Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp";

// The keys put a forged stream line deeper than the block header ("k") and level with stream lines
// ("j", "i"). The comment and title values carry one on a following line.
std::vector<std::string> ForgingTags()
{
    return Meta({{"k\n    " + ForgedLine, "a"},
                 {"j\n  Stream #0:1: Audio: dts, 96000 Hz, 5.1(side), fltp\nj2", "b"},
                 {"i\n  Stream #0:2: Audio: ac3, 48000 Hz, 5.1(side), fltp\ni2", "c"},
                 {"comment", "v\n  " + ForgedLine},
                 {"title", "T\n  " + ForgedLine}});
}

TEST_F(ProbeFiles, TagsCannotAddOrChangeAStream)
{
    if (FFprobeBeside(FFmpegBesideTests()).empty())
        GTEST_SKIP() << "no ffprobe beside the test program";
    std::vector<std::string> extra = ForgingTags();
    // Encodes both streams as flac, so ffprobe lists flac while the forged lines claim ac3 or dts.
    extra.insert(extra.end(), {"-c:a", "flac"});
    // Ogg keeps the keys as written and repeats them in every stream's own block.
    const std::string path = Make("forged.ogg", {"stereo@44100", "5.1(side)@22050"}, extra);
    Mp3TagRecord info;
    EXPECT_TRUE(ProbeMediaFile(path, info, false, false));
    // The 5.1(side) stream at 22050 Hz wins on channel count. No forged 48000 or 96000 Hz line is
    // taken, and the title stops at "T".
    ExpectRecord(info, Record(6, 1, 22050, true, {"T"}));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ProbeFiles, KeepsTheStreamListOfTheFileForTheDecodersCodec)
{
    if (FFprobeBeside(FFmpegBesideTests()).empty())
        GTEST_SKIP() << "no ffprobe beside the test program";
    // Two audio streams: flac stereo, then AC-3 5.1; ffmpeg decodes the one with more channels.
    const std::string path =
        Make("two.mka", {"stereo@48000", "5.1@48000"}, {"-c:a:0", "flac", "-c:a:1", "ac3"});
    Mp3TagRecord info;
    EXPECT_TRUE(ProbeMediaFile(path, info, false, false));
    // ListedFile records which file the stored stream list describes.
    EXPECT_EQ(info.ListedFile, path);
    ASSERT_EQ(info.Streams.size(), 2u);
    // -1 asks for the stream that ffmpeg decodes by default, the first with the most channels:
    // ac3. 0 asks for the first audio stream, and 2 is past the end, which gives an empty codec.
    EXPECT_EQ(DecodedCodecOf(info.Streams, -1), "ac3");
    EXPECT_EQ(DecodedCodecOf(info.Streams, 0), "flac");
    EXPECT_EQ(DecodedCodecOf(info.Streams, 2), "");
    // A file that is not there leaves no list that could be taken for it.
    EXPECT_FALSE(ProbeMediaFile(Dir + "gone.mka", info, false, false));
    EXPECT_NE(info.ListedFile, Dir + "gone.mka");
    EXPECT_TRUE(NoChildLeft());
}

// The index counts audio streams only, so 0 is aac even though video comes first in the list. -1
// takes the first of the two 6-channel streams, dts. A list with no audio gives an empty codec.
TEST(DecodedCodecOf, TheAskedAudioStreamElseTheFirstWithMostChannels)
{
    const auto stream = [](const char* type, const char* codec, int channels)
    {
        TProbedStream s;
        s.Type = type;
        s.Codec = codec;
        s.Channels = channels;
        return s;
    };
    const TProbedStreams streams = {stream("video", "h264", 0), stream("audio", "aac", 2),
                                    stream("audio", "dts", 6), stream("audio", "ac3", 6)};
    EXPECT_EQ(DecodedCodecOf(streams, -1), "dts");
    EXPECT_EQ(DecodedCodecOf(streams, 0), "aac");
    EXPECT_EQ(DecodedCodecOf(streams, 2), "ac3");
    EXPECT_EQ(DecodedCodecOf({stream("video", "h264", 0)}, -1), "");
}

TEST_F(ProbeFiles, WithoutFFprobeKeyLinesUnderTheHeaderAreStillNoStreams)
{
    // ffmpeg alone (no ffprobe beside it): a key's line that keeps the block's indentation.
    ASSERT_EQ(symlink(FFmpegBesideTests().c_str(), (Dir + "ffmpeg").c_str()), 0);
    const std::string path = Make("forged.flac", {"stereo@44100"},
                                  Meta({{"k\n    " + ForgedLine, "a"},
                                        {"comment", "v\n  " + ForgedLine},
                                        {"title", "T\n  " + ForgedLine}}));
    // Set after Make, which calls the real ffmpeg directly, so only the probe uses the link.
    FFmpegPath = Dir + "ffmpeg";
    Mp3TagRecord info;
    EXPECT_TRUE(ProbeMediaFile(path, info, false, false));
    // Stereo at 44100 Hz with MultipleAudio false: no forged line counted as a stream, and the
    // title is just "T".
    ExpectRecord(info, Record(2, 0, 44100, false, {"T"}));
}

// ---- The probe's own decisions, with a stand-in ffmpeg that records its arguments ----

class ProbeWithStandIn : public ProbeFiles
{
protected:
    // Replaces the base SetUp, so these tests run even without a real ffmpeg. The child helper is
    // linked as Dir/ffmpeg. The environment gives it the file in which its arguments are recorded
    // and the file whose text it prints as ffmpeg's report.
    void SetUp() override
    {
        char pattern[] = "/tmp/sonvexa-probe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = std::string(pattern) + "/";
        ASSERT_EQ(symlink(test::ChildHelperPath().c_str(), (Dir + "ffmpeg").c_str()), 0);
        FFmpegPath = Dir + "ffmpeg";
        setenv("SONVEXA_FAKE_ARGS", (Dir + "args.txt").c_str(), 1);
        setenv("SONVEXA_FAKE_REPORT", (Dir + "report.txt").c_str(), 1);
    }
    // Unsets all four variables so no later test inherits them, then lets the base class remove
    // Dir and clear FFmpegPath.
    void TearDown() override
    {
        unsetenv("SONVEXA_FAKE_ARGS");
        unsetenv("SONVEXA_FAKE_REPORT");
        unsetenv("SONVEXA_FAKE_SLOW_MS");
        unsetenv("SONVEXA_FAKE_ALIVE");
        ProbeFiles::TearDown();
    }
    // Binary mode keeps the text byte for byte, with no newline translation.
    void Report(const std::string& text) { std::ofstream(Dir + "report.txt", std::ios::binary) << text; }
    std::string Touch(const std::string& name)
    {
        // A one-byte file, only so that the path exists; the probe's result comes from the report
        // text.
        std::ofstream(Dir + name) << "x";
        return Dir + name;
    }
};

TEST_F(ProbeWithStandIn, MissingFileOrDirectoryStartsNothingAndClears)
{
    for (const std::string& path : {Dir + "missing.wav", Dir})
    {
        // Stale before each path, so the expected record shows what a failed probe clears:
        // channels 0, LFE -1, rate 0 and the tags. MultipleAudio and the comment are kept.
        Mp3TagRecord info = Stale;
        EXPECT_FALSE(ProbeMediaFile(path, info, false, false));
        ExpectRecord(info, Record(0, -1, 0, true, {"", "", "", "", "", "kept comment"}));
    }
    // No args.txt means the helper was never started for either path.
    EXPECT_FALSE(FileExists(Dir + "args.txt"));
}

TEST_F(ProbeWithStandIn, PassesTheFixedArgumentsAndTheNameAsOneEntry)
{
    Report("  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16\n  Metadata:\n    title           : T\n");
    const std::string path = Touch("a b \"c\" -d.flac");
    Mp3TagRecord info;
    EXPECT_TRUE(ProbeMediaFile(path, info, false, false));
    EXPECT_EQ(info.Title, "T");
    // Each argument is one argv entry, so the blanks, quotes and leading "-d" in the name reach
    // ffmpeg unsplit. The last entry must equal the path exactly.
    EXPECT_EQ(LoadTextLines(Dir + "args.txt"),
              (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i", path}));
}

TEST_F(ProbeWithStandIn, EchoesAShortReport)
{
    // A report with no stream line. It is printed to stdout unchanged, the probe fails, and the
    // channels are left at -1.
    Report("first complaint\nsecond complaint\n");
    const std::string path = Touch("short.wav");
    Mp3TagRecord info;
    ::testing::internal::CaptureStdout();
    const bool result = ProbeMediaFile(path, info, false, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "first complaint\nsecond complaint\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(info.Channels, -1);
}

// The converter keeps its running jobs moving through the pump while it probes the next file, so
// the pump must run all the while ffmpeg does, not once before or after it. A silent ffmpeg that
// takes a second is pumped at every idle read (every 100 ms): at least a third of those pumps must
// fall within its run.
TEST_F(ProbeWithStandIn, PumpsAllTheWhileASlowFFmpegRuns)
{
    // 1000 / 100 / 3 is 3 in integer division, so at least 3 pumps must fall while the helper's
    // alive file exists.
    constexpr int RunMs = 1000;
    constexpr int IdleReadMs = 100;
    const std::string alive = Dir + "alive";
    // Makes the helper run for RunMs, and it marks its run with the alive file.
    setenv("SONVEXA_FAKE_SLOW_MS", std::to_string(RunMs).c_str(), 1);
    setenv("SONVEXA_FAKE_ALIVE", alive.c_str(), 1);
    Report("  Stream #0:0: Audio: flac, 48000 Hz, 5.1(side), s16\n  Metadata:\n    title           : T\n");
    const std::string path = Touch("slow.flac");
    for (const bool keepTags : {false, true})
    {
        SCOPED_TRACE(keepTags ? "re-probe" : "full probe");
        int pumps = 0, pumpsWhileRunning = 0;
        Mp3TagRecord info;
        const bool result = ProbeMediaFile(path, info, keepTags, true,
                                           [&]
                                           {
                                               ++pumps;
                                               // bool converts to 0 or 1, so this counts only the
                                               // pumps that run while the alive file exists.
                                               pumpsWhileRunning += FileExists(alive);
                                           });
        EXPECT_TRUE(result);
        EXPECT_EQ(info.Channels, 6);
        // If the alive file were still there, the probe would have returned before the helper
        // finished, and the counts would mean nothing.
        EXPECT_FALSE(FileExists(alive)) << "the stand-in did not run to its end";
        EXPECT_GE(pumpsWhileRunning, RunMs / IdleReadMs / 3) << pumps << " pumps in all";
    }
    // Without pumpMessages the pump is never called, however long ffmpeg takes.
    int pumps = 0;
    Mp3TagRecord info;
    // pumpMessages is false here even though a callback is given.
    EXPECT_TRUE(ProbeMediaFile(path, info, false, false, [&] { ++pumps; }));
    EXPECT_EQ(pumps, 0);
}

TEST_F(ProbeWithStandIn, FFmpegThatCannotStartIsAFailedProbe)
{
    // Points the probe at a path that does not exist, so ffmpeg cannot start; the probe must
    // return false rather than hang.
    FFmpegPath = Dir + "no-such-ffmpeg";
    const std::string path = Touch("a.wav");
    Mp3TagRecord info;
    EXPECT_FALSE(ProbeMediaFile(path, info, false, false));
    EXPECT_TRUE(NoChildLeft());
}

// The input's length, which the conversion's free-space demand is estimated from.
TEST(ProbeReport, TakesTheDurationOfAFullReadOnly)
{
    struct TCase
    {
        const char* Line;
        double Seconds;
    };
    for (const TCase& c :
         {TCase{"  Duration: 01:02:03.50, start: 0.000000, bitrate: 1411 kb/s", 3723.5},
          TCase{"  Duration: 00:00:00.04, start: 0.000000", 0.04},
          TCase{"  Duration: N/A, bitrate: N/A", 0.0}, TCase{"  Duration: 1:xx:00.00,", 0.0}})
    {
        // The stream line makes the parse succeed, so the duration is checked on a probe that
        // would otherwise be accepted.
        const std::vector<std::string> report = {c.Line, "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16",
                                                 "At least one output file must be specified"};
        Mp3TagRecord info;
        EXPECT_TRUE(ParseProbeReport(report, info, false)) << c.Line;
        EXPECT_DOUBLE_EQ(info.Duration, c.Seconds) << c.Line;
        // Sets a length that the re-probe below must leave alone.
        info.Duration = 7.0;
        ParseProbeReport(report, info, true); // a re-probe of the decoded file keeps the source's length
        EXPECT_EQ(info.Duration, 7.0);
    }
}

} // namespace
} // namespace sonvexa
