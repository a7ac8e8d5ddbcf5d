// The final encoding: the command line as a pure function, and the stage with real ffmpeg,
// checked with ffprobe.
#include "convert/support/JobFixtures.h"

#include "commands/LogTarget.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace sonvexa
{
namespace
{
using namespace sonvexa::test;

// The argument prefix every EncodeArguments result starts with for the input /m/song.wav: the
// probe limits, the overwrite flag and the input, ending at -c:a so that the codec arguments
// follow directly.
const std::vector<std::string> Head = {"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i",
                                       "/m/song.wav",      "-c:a"};

// Takes the first list by value so that Head stays unchanged while the two lists are joined into a
// copy.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row per output extension and quality word, holding the codec arguments expected right after
// -c:a.
struct TCodecCase
{
    const char* Name;
    const char* Ext;
    const char* Quality;
    std::vector<std::string> Codec;
};

class CodecArguments : public ::testing::TestWithParam<TCodecCase>
{
};

// A lone comment tag is enough to reach the metadata part, so each row checks the codec arguments
// and the output path, which is the input with its extension replaced by the row's extension as
// given.
TEST_P(CodecArguments, FollowTheExtensionAndQuality)
{
    const TCodecCase& c = GetParam();
    Mp3TagRecord tags;
    tags.Comment = "C";
    const auto expected =
        Join(Join(Head, c.Codec), {"-metadata", "comment=C", std::string("/m/song") + c.Ext});
    EXPECT_EQ(EncodeArguments("/m/song.wav", c.Ext, c.Quality, tags, ""), expected);
}

// The rows show that the quality word ignores case and that an empty word gives the same mp3
// settings as standard (-q:a 2). An upper-case .MP3 still selects libmp3lame. An Opus bitrate that
// is not a clean number falls back to 96000.
INSTANTIATE_TEST_SUITE_P(
    Encode, CodecArguments,
    ::testing::Values(TCodecCase{"flac", ".flac", "insane", {"flac", "-compression_level", "10"}},
                      TCodecCase{"mp3_insane", ".mp3", "insane", {"libmp3lame", "-b:a", "320k"}},
                      TCodecCase{"mp3_insane_any_case", ".mp3", "INSANE", {"libmp3lame", "-b:a", "320k"}},
                      TCodecCase{"mp3_extreme", ".mp3", "extreme", {"libmp3lame", "-q:a", "0"}},
                      TCodecCase{"mp3_medium", ".mp3", "medium", {"libmp3lame", "-q:a", "4"}},
                      TCodecCase{"mp3_standard", ".mp3", "standard", {"libmp3lame", "-q:a", "2"}},
                      TCodecCase{"mp3_empty", ".mp3", "", {"libmp3lame", "-q:a", "2"}},
                      TCodecCase{"mp3_upper_ext", ".MP3", "medium", {"libmp3lame", "-q:a", "4"}},
                      TCodecCase{"opus", ".opus", "96000", {"libopus", "-b:a", "96000"}},
                      TCodecCase{"opus_not_a_number", ".opus", "96k -x", {"libopus", "-b:a", "96000"}}),
    [](const auto& row) { return std::string(row.param.Name); });

// Album "B" and year "1" are one character each and are dropped, while the others are written in
// the order title, artist, genre, comment. The remark is appended to the comment unchanged, and
// quotes reach the argument as typed.
TEST(Encode, TagRulesAndOrder)
{
    Mp3TagRecord tags;
    tags.Title = "T";
    tags.Artist = "A \"quoted\" one";
    tags.Album = "B";
    tags.Year = "1";
    tags.Genre = "Rock";
    tags.Comment = "Sonvexa,Trenmoil by Mervald";
    const auto args = EncodeArguments("/m/song.wav", ".flac", "", tags, ", audiofile for HeadPhone");
    // Skips the 8 prefix entries plus the 3 flac codec entries (flac, -compression_level, 10), so
    // the tail starts at the first -metadata.
    const std::vector<std::string> tail(args.begin() + static_cast<long>(Head.size()) + 3, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"-metadata", "title=T", "-metadata", "artist=A \"quoted\" one",
                                              "-metadata", "genre=Rock", "-metadata",
                                              "comment=Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone",
                                              "/m/song.flac"}));
    // With two characters each, album and year are written.
    Mp3TagRecord two;
    two.Album = "AB";
    two.Year = "99";
    const auto withTwo = EncodeArguments("/m/song.wav", ".flac", "", two, "");
    EXPECT_NE(std::find(withTwo.begin(), withTwo.end(), "album=AB"), withTwo.end());
    EXPECT_NE(std::find(withTwo.begin(), withTwo.end(), "year=99"), withTwo.end());
    // An extension with no known codec yields an empty argument list instead of a command.
    EXPECT_TRUE(EncodeArguments("/m/song.wav", ".ogg", "", two, "").empty());
}

// The length rules count characters, not bytes: a letter outside ASCII is still one letter.
struct TTagLengthCase
{
    const char* Name;
    // A pointer to the member the row fills, so one test body can cover every tag field.
    std::string Mp3TagRecord::*Field;
    const char* Key;
    std::string Value;
    bool Written;
};

class TagLength : public ::testing::TestWithParam<TTagLengthCase>
{
};

TEST_P(TagLength, CountsCharactersNotBytes)
{
    const TTagLengthCase& c = GetParam();
    Mp3TagRecord tags;
    // Only this one field is set, so any other metadata pair in args cannot match the expected
    // key=value text.
    tags.*c.Field = c.Value;
    const auto args = EncodeArguments("/m/song.wav", ".flac", "", tags, "");
    const std::string expected = std::string(c.Key) + "=" + c.Value;
    EXPECT_EQ(std::find(args.begin(), args.end(), expected) != args.end(), c.Written) << expected;
}

// Album, genre and year need at least two characters and an empty artist is skipped, while one
// title character is enough. Each multi-byte sequence named in a row counts as one character, but
// bytes that do not form a complete sequence are counted one by one, so those rows pass the
// two-character minimum.
INSTANTIATE_TEST_SUITE_P(
    Encode, TagLength,
    ::testing::Values(
        TTagLengthCase{"album_one_ascii_letter", &Mp3TagRecord::Album, "album", "B", false},
        TTagLengthCase{"album_one_two_byte_letter", &Mp3TagRecord::Album, "album", "\xc3\x96", false},
        TTagLengthCase{"album_one_three_byte_sign", &Mp3TagRecord::Album, "album", "\xe2\x82\xac", false},
        TTagLengthCase{"album_one_four_byte_sign", &Mp3TagRecord::Album, "album", "\xf0\x9d\x84\x9e", false},
        TTagLengthCase{"album_two_letters", &Mp3TagRecord::Album, "album", "\xc3\x96l", true},
        TTagLengthCase{"album_two_stray_bytes", &Mp3TagRecord::Album, "album", "\xff\xfe", true},
        TTagLengthCase{"album_one_cut_sequence", &Mp3TagRecord::Album, "album", "\xe2\x82", true},
        TTagLengthCase{"genre_one_non_ascii_letter", &Mp3TagRecord::Genre, "genre", "\xc3\x9f", false},
        TTagLengthCase{"year_one_digit", &Mp3TagRecord::Year, "year", "7", false},
        TTagLengthCase{"year_two_digits", &Mp3TagRecord::Year, "year", "99", true},
        TTagLengthCase{"title_one_non_ascii_letter", &Mp3TagRecord::Title, "title", "\xc3\x89", true},
        TTagLengthCase{"artist_empty", &Mp3TagRecord::Artist, "artist", "", false}),
    [](const auto& row) { return std::string(row.param.Name); });

// ------------------------------------------------------------------------------------------------

class EncodeStageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Wav = Dir.File("song.wav");
        // A half-second stereo tone at 44100 Hz is the source for every stage test in this
        // fixture.
        MakeToneSource(Wav, 2, "stereo", 44100, 0.5);
        // The title mixes a colon, both quote kinds, an equals sign and a non-ASCII letter to show
        // that the tag reaches the file exactly as typed.
        Tags.Title = "Tïtle: \"with\" 'quotes' = x";
        Tags.Artist = "A";
        Tags.Album = "B";
        Tags.Year = "2024";
        Tags.Genre = "Jazz";
        Tags.Comment = "Sonvexa,Trenmoil by Mervald";
    }
    // Builds a job whose output path and quality come from the test, sharing the fixture's host,
    // HRTF set and tags; the mode defaults to Headphone, which is the mode that appends the remark
    // to the comment.
    std::unique_ptr<TConversionJob> MakeJob(const std::string& output, const std::string& quality,
                                            EConvertMode mode = EConvertMode::Headphone)
    {
        return std::make_unique<TConversionJob>(Host, mode, Dir.File("source.dts"), output,
                                                StageSettings(HRTF, false, false, Tags, quality));
    }

    TTestHost Host;
    THrtfSet HRTF = DefaultHRTF();
    TScratchDir Dir;
    std::string Wav;
    Mp3TagRecord Tags;
};

struct TStageCase
{
    const char* Name;
    const char* Ext;
    const char* Quality;
    const char* Codec;
    // The sample rate ffprobe should report; the Opus row expects 48000 even though the source is
    // at 44100.
    const char* Rate;
};

class EncodeWithFFmpeg : public EncodeStageTest, public ::testing::WithParamInterface<TStageCase>
{
};

TEST_P(EncodeWithFFmpeg, WritesTheFileWithTagsAsTyped)
{
    // Both this check and the probe below need ffprobe, so without it the case is skipped rather
    // than failed.
    if (FFprobePath().empty())
        GTEST_SKIP() << "no ffprobe";
    const TStageCase& c = GetParam();
    const std::string output = Dir.File(std::string("song") + c.Ext);
    auto job = MakeJob(output, c.Quality);
    job->EncodeStage(Wav, ", audiofile for HeadPhone");
    EXPECT_EQ(job->ErrorCode(), 0);
    auto facts = ProbeWithFFprobe(output);
    EXPECT_EQ(facts["codec_name"], c.Codec);
    EXPECT_EQ(facts["sample_rate"], c.Rate);
    EXPECT_EQ(facts["channels"], "2");
    EXPECT_EQ(facts["TAG:title"], Tags.Title);
    EXPECT_EQ(facts["TAG:artist"], "A");
    EXPECT_EQ(facts.count("TAG:album"), 0u); // one character: not written
    EXPECT_EQ(facts["TAG:genre"], "Jazz");
    EXPECT_EQ(facts["TAG:comment"], "Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone");
    auto log = Host.Logs().back();
    // The last caption logged names the WAV being converted.
    EXPECT_EQ(log->Texts(WM_CAPTION).back(), "Convert to flac, mp3 or opus " + Wav);
    EXPECT_EQ(Host.Pauses().front(), 2000); // the pause before encoding
    // The encoding reads the WAV without removing it.
    EXPECT_TRUE(FileExists(Wav));
}

INSTANTIATE_TEST_SUITE_P(Encode, EncodeWithFFmpeg,
                         ::testing::Values(TStageCase{"flac", ".flac", "", "flac", "44100"},
                                           TStageCase{"mp3_upper_case", ".MP3", "insane", "mp3", "44100"},
                                           TStageCase{"opus", ".opus", "64000", "opus", "48000"}),
                         [](const auto& row) { return std::string(row.param.Name); });

// The same remark is passed in as in the headphone cases, yet a Speaker job must leave it out of
// the comment.
TEST_F(EncodeStageTest, SpeakerJobsWriteTheCommentWithoutTheHeadphoneRemark)
{
    if (FFprobePath().empty())
        GTEST_SKIP() << "no ffprobe";
    auto job = MakeJob(Dir.File("song.flac"), "", EConvertMode::Speaker);
    job->EncodeStage(Wav, ", audiofile for HeadPhone");
    EXPECT_EQ(ProbeWithFFprobe(Dir.File("song.flac"))["TAG:comment"], "Sonvexa,Trenmoil by Mervald");
}

// The hard link keeps the old bytes under a second name: a new file at the output path leaves them
// unchanged, while writing over the same file in place would change what keep reads.
TEST_F(EncodeStageTest, AnOlderResultIsDeletedNotOverwrittenInPlace)
{
    const std::string output = Dir.File("song.flac");
    WriteBytes(output, {'o', 'l', 'd'});
    // A second name for the old file: if the old file were written over in place, it would change.
    ASSERT_EQ(::link(output.c_str(), Dir.File("keep").c_str()), 0);
    auto job = MakeJob(output, "");
    job->EncodeStage(Wav, "");
    EXPECT_EQ(ReadBytes(Dir.File("keep")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // More than 100 bytes shows that a real flac file replaced the three-byte placeholder.
    EXPECT_GT(ReadBytes(output).size(), 100u);
}

TEST_F(EncodeStageTest, AFailedJobRunsNothingAndDeletesNothing)
{
    const std::string output = Dir.File("song.flac");
    WriteBytes(output, {'o', 'l', 'd'});
    auto job = MakeJob(output, "");
    // Puts the job into the failed state first, by waiting for a file that is never created.
    ASSERT_EQ(FailByWaiting(*job, Host, Dir.File("never.wav")), ErrWaitGaveUp);
    job->EncodeStage(Wav, "");
    EXPECT_EQ(job->ErrorCode(), ErrWaitGaveUp);
    EXPECT_EQ(ReadBytes(output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    // Once the job has an error, the stage takes no pause, logs no caption and leaves the existing
    // output untouched.
    EXPECT_TRUE(Host.Pauses().empty());
    EXPECT_TRUE(Host.Logs().back()->Texts(WM_CAPTION).empty());
}

TEST_F(EncodeStageTest, AMissingWavEndsWithCodeTwoAfterTheWait)
{
    auto job = MakeJob(Dir.File("other.flac"), "");
    job->EncodeStage(Dir.File("other.wav"), "");
    EXPECT_EQ(job->ErrorCode(), ErrWaitGaveUp);
    // A missing WAV gives the usual 2000 pause and then three 10000 waits before the job gives up,
    // and no output file is created.
    EXPECT_EQ(Host.Pauses(), (std::vector<int>{2000, 10000, 10000, 10000}));
    EXPECT_FALSE(FileExists(Dir.File("other.flac")));
}

} // namespace
} // namespace sonvexa
