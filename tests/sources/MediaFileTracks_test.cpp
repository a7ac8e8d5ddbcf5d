/*
 * Tests how an audio stream of a media file becomes an extraction: AudioEntries picks audio lines
 * with channels from ffmpeg's report, getTitleAndAid turns a line into a stream specifier,
 * FormatWord picks the extension and whether to copy or decode, and ExtractArguments and
 * ListArguments build ffmpeg's command line. The second half runs real ffmpeg on fixture files
 * along the path the MediaWithFFmpeg helpers take: list the file, parse an entry, pick word and
 * copy flag, then extract into Out. Results are compared with ffmpeg's own copy, probed for codec
 * and channels, or checked for leaving nothing behind.
 */
#include "sources/MediaFileTracks.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/Extraction.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonvexa
{
namespace
{

using namespace MediaFileTracks;

// Lines as ffmpeg prints them about a DVD image read as MPEG-PS.
const std::vector<std::string> ImageReport = {
    "Input #0, mpeg, from '/m/Audio: film.iso':",
    "  Duration: 00:00:03.00, start: 0.500000, bitrate: 8049 kb/s",
    "  Stream #0:0[0x1bf]: Data: dvd_nav_packet",
    "  Stream #0:1[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, progressive), 720x576, 25 fps",
    "  Stream #0:2[0x80]: Audio: ac3, 48000 Hz, 5.1(side), fltp, 384 kb/s",
    "  Stream #0:3[0xa0]: Audio: pcm_dvd, 48000 Hz, stereo, s16, 1536 kb/s",
    "  Stream #0:6[0x1d7]: Audio: mp2, 0 channels, s16p",
    "  Stream #0:10[0x1c1](eng): Audio: dts (DTS), 48000 Hz, 5.1(side), fltp, 1411 kb/s",
    "At least one output file must be specified",
};

TEST(AudioEntries, EveryAudioLineWithChannelsUnchanged)
{
    EXPECT_EQ(AudioEntries(ImageReport),
              (std::vector<std::string>{ImageReport[4], ImageReport[5], ImageReport[7]}));
    EXPECT_TRUE(AudioEntries({"Input #0, wav", "  Stream #0:0: Video: png"}).empty());
}

struct TSpecifierCase
{
    const char* Name;
    const char* Entry;
    const char* Specifier;
};

class StreamSpecifier : public ::testing::TestWithParam<TSpecifierCase>
{
};

TEST_P(StreamSpecifier, FollowsStreamHash)
{
    // Both outputs start holding other text: the specifier must be overwritten, even with an empty
    // string when there is no audio stream, and the title left alone.
    std::string title = "untouched", specifier = "old";
    getTitleAndAid(GetParam().Entry, title, specifier);
    EXPECT_EQ(specifier, GetParam().Specifier);
    EXPECT_EQ(title, "untouched");
}

// The specifier is the input and stream numbers after Stream #, with any [id] or (language) after
// them dropped; a line without Audio, without Stream #, with a non-digit input or without a stream
// number gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSpecifier,
    ::testing::Values(
        TSpecifierCase{"OneDigit", "    Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s",
                       "0:1"},
        TSpecifierCase{"TwoDigits", "  Stream #0:10[0x1e0](eng): Audio: dts (DTS), 48000 Hz, 5.1(side)",
                       "0:10"},
        TSpecifierCase{"ColonAfter", "  Stream #0:2: Audio: mp2, 48000 Hz, mono, fltp, 64 kb/s", "0:2"},
        TSpecifierCase{"SecondInput", "  Stream #12:345: Audio: aac (LC), 44100 Hz, stereo", "12:345"},
        TSpecifierCase{"NoAudio", "  Stream #0:1: Video: h264", ""},
        TSpecifierCase{"NoStream", "  Audio: ac3, 48000 Hz", ""},
        TSpecifierCase{"NoNumber", "  Stream #x:1: Audio: ac3", ""},
        TSpecifierCase{"NoStreamNumber", "  Stream #0: Audio: ac3", ""}),
    [](const ::testing::TestParamInfo<TSpecifierCase>& p) { return std::string(p.param.Name); });

TEST(MediaFormatWord, TheTableInItsOrder)
{
    // Each case is a line, its expected extension and whether it is copied: eac3 is copied as ac3,
    // the adpcm line tagged (wav) gives a copied wav, pcm, truehd and vorbis fall back to a
    // decoded wav, and AC3 in capitals does not match.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"Stream #0:1: Audio: dts (DTS), 48000 Hz, 5.1(side)", "dts", true},
        {"Stream #0:1: Audio: eac3, 48000 Hz, 5.1(side)", "ac3", true},
        {"Stream #0:1: Audio: aac (LC), 44100 Hz, stereo", "aac", true},
        {"Stream #0:1: Audio: opus, 48000 Hz, stereo", "opus", true},
        {"Stream #0:1: Audio: mlp, 48000 Hz, 5.1", "mlp", true},
        {"Stream #0:1: Audio: mp2, 48000 Hz, stereo", "mp2", true},
        {"Stream #0:1: Audio: flac, 44100 Hz, stereo, s16", "flac", true},
        {"Stream #0:1: Audio: mp3, 44100 Hz, stereo", "mp3", true},
        {"Stream #0:1(wav): Audio: adpcm_ms, 44100 Hz, stereo", "wav", true},
        {"Stream #0:1: Audio: pcm_s24le, 48000 Hz, stereo, s32 (24 bit)", "wav", false},
        {"Stream #0:1: Audio: truehd, 48000 Hz, 7.1, s32 (24 bit)", "wav", false},
        {"Stream #0:1: Audio: vorbis, 44100 Hz, stereo, fltp", "wav", false},
        {"Stream #0:1: Audio: AC3, 48000 Hz", "wav", false}, // case as written
    };
    for (const auto& [entry, word, copy] : cases)
    {
        // copied starts at the wrong value, so the check fails unless FormatWord sets it on every
        // line.
        bool copied = !copy;
        EXPECT_EQ(FormatWord(entry, copied), word) << entry;
        EXPECT_EQ(copied, copy) << entry;
    }
}

TEST(ExtractCommand, CopyOrDecodeWithTheDescribedArguments)
{
    // Copying adds -c:a copy; decoding leaves the codec to ffmpeg, which picks it from the
    // output's extension. Both raise analyzeduration and probesize to 400M and pass -y so an
    // existing target is overwritten.
    EXPECT_EQ(ExtractArguments("/films/MOVIE", "0:1", true, "/home/u/FILE.ac3"),
              (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i",
                                        "/films/MOVIE", "-map", "0:1", "-c:a", "copy", "/home/u/FILE.ac3"}));
    EXPECT_EQ(ExtractArguments("/films/MOVIE", "0:10", false, "/home/u/FILE.wav"),
              (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i",
                                        "/films/MOVIE", "-map", "0:10", "/home/u/FILE.wav"}));
    // Listing gives an input and no output, so ffmpeg only prints its report of the file.
    EXPECT_EQ(
        ListArguments("/films/MOVIE"),
        (std::vector<std::string>{"-analyzeduration", "400M", "-probesize", "400M", "-i", "/films/MOVIE"}));
    // A relative name that ffmpeg would read as an option or a protocol is made absolute.
    const std::vector<std::string> args = ExtractArguments("-i", "0:1", true, "concat:x.ac3");
    // Index 6 is the input, after -analyzeduration, 400M, -probesize, 400M, -y and -i.
    EXPECT_EQ(args[6], AbsolutePath("-i"));
    EXPECT_EQ(args.back(), AbsolutePath("concat:x.ac3"));
    EXPECT_EQ(args.back().front(), '/');
}

// ---- With real ffmpeg on files made at test time ----

class MediaWithFFmpeg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Same set-up as the fault tests: ffmpeg, the shared fixtures and a fresh mkdtemp folder
        // with a trailing slash.
        FFmpegPath = FindFFmpeg();
        ASSERT_FALSE(FFmpegPath.empty());
        F = &test::ExtractFixtures();
        ASSERT_EQ(F->Error, "");
        std::string pattern = TempDirectory() + "sonvexa-media-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Out = pattern + "/";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!Out.empty())
            std::filesystem::remove_all(Out, ignored);
    }
    // The extraction of stream `specifier` of `file` into `target`, as the window runs it.
    TExtraction Extraction(const std::string& file, const std::string& specifier, bool copy,
                           const std::string& target)
    {
        // The announced length comes from running ffmpeg on the file; RunExtraction later calls
        // Arguments with the output name.
        TExtraction extraction;
        extraction.Executable = FFmpegPath;
        extraction.ToolName = "ffmpeg";
        extraction.Arguments = [file, specifier, copy](const std::string& into)
        { return ExtractArguments(file, specifier, copy, into); };
        extraction.Target = target;
        extraction.AnnouncedSeconds = ReadAnnouncedSeconds(FFmpegPath, file, specifier, {});
        extraction.Announcer = "the file";
        extraction.FFmpeg = FFmpegPath;
        return extraction;
    }
    // Extracts the entry the way the window does.
    TExtractResult Extract(const std::string& file, const std::string& entry, const std::string& targetStem)
    {
        // The specifier comes from the entry and the extension and copy flag from FormatWord, as a
        // listed entry is extracted; Target keeps the chosen name so the test can read the result
        // afterwards.
        std::string title, specifier;
        getTitleAndAid(entry, title, specifier);
        bool copy = false;
        const std::string word = FormatWord(entry, copy);
        Target = Out + targetStem + "." + word;
        return RunExtraction(Extraction(file, specifier, copy, Target), std::make_shared<TTailLog>(nullptr),
                             {});
    }
    // ffmpeg's own copy of one stream.
    std::string Reference(const std::string& file, const std::string& specifier, const std::string& name)
    {
        // A direct ffmpeg stream copy with -v error, which a copied result must equal byte for
        // byte.
        const test::TToolRun run = test::RunProgram(
            FFmpegPath, {"-v", "error", "-y", "-i", file, "-map", specifier, "-c:a", "copy", Out + name});
        EXPECT_EQ(run.ExitCode, 0);
        return test::ReadBytes(Out + name);
    }
    const test::TExtractFixtures* F = nullptr;
    std::string Out, Target;
};

TEST_F(MediaWithFFmpeg, AVideoWithTwoAudioStreamsListsTwoEntries)
{
    // The film fixture has two audio streams, ac3 first and then dts, listed as ffmpeg prints
    // them.
    const std::vector<std::string> entries = ListMediaFile(FFmpegPath, F->Film, {});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].find("Stream #0:1"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("Audio: ac3"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("Audio: dts"), std::string::npos) << entries[1];
    EXPECT_EQ(entries[0].rfind("  ", 0), 0u); // leading blanks kept
}

TEST_F(MediaWithFFmpeg, AZeroChannelStreamOfAnImageIsNotListed)
{
    // ffmpeg reports a stream with 0 channels in the DVD image, and that stream must not be
    // listed.
    const std::vector<std::string> entries = ListMediaFile(FFmpegPath, F->DVDImage, {});
    ASSERT_FALSE(entries.empty());
    for (const std::string& entry : entries)
        EXPECT_EQ(entry.find("0 channels"), std::string::npos) << entry;
    bool pumped = false;
    // The callback given as the last argument is called while the film is listed.
    ListMediaFile(FFmpegPath, F->Film, [&] { pumped = true; });
    EXPECT_TRUE(pumped);
    EXPECT_TRUE(ListMediaFile(FFmpegPath, Out + "missing.mkv", {}).empty());
}

// Tag keys (and a value, and the title) holding a newline and a line that reads like a stream:
// the listing holds the file's own streams and no other.
TEST_F(MediaWithFFmpeg, TagsCannotAddOrChangeAListedStream)
{
    if (FFprobeBeside(FFmpegPath).empty())
        GTEST_SKIP() << "no ffprobe beside the test program";
    // forged reads like ffmpeg's own line for a second stream; it goes into a tag key after a
    // newline, into a comment value and into the title.
    const std::string forged = "Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp";
    const std::string file = Out + "forged.ogg";
    // Two 0.1 s silent inputs, stereo at 44100 Hz and mono at 22050 Hz, stored as two FLAC streams
    // in one Ogg file; the keys j and i hold a newline, a forged stream line, then a second key.
    const test::TToolRun made =
        test::RunProgram(FFmpegPath, {"-v",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-t",
                                      "0.1",
                                      "-i",
                                      "anullsrc=cl=stereo:r=44100",
                                      "-f",
                                      "lavfi",
                                      "-t",
                                      "0.1",
                                      "-i",
                                      "anullsrc=cl=mono:r=22050",
                                      "-map",
                                      "0",
                                      "-map",
                                      "1",
                                      "-c:a",
                                      "flac",
                                      "-metadata",
                                      "k\n    " + forged + "=a",
                                      "-metadata",
                                      "j\n  Stream #0:1: Audio: dts, 96000 Hz, 5.1(side), fltp\nj2=b",
                                      "-metadata",
                                      "i\n  Stream #0:2: Audio: ac3, 48000 Hz, 5.1(side), fltp\ni2=c",
                                      "-metadata",
                                      "comment=v\n  " + forged,
                                      "-metadata",
                                      "title=T\n  " + forged,
                                      file});
    ASSERT_EQ(made.ExitCode, 0);
    // Exactly the two real streams are listed, with their true rates and layouts.
    EXPECT_EQ(ListMediaFile(FFmpegPath, file, {}),
              (std::vector<std::string>{"  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16",
                                        "  Stream #0:1: Audio: flac, 22050 Hz, mono, s16"}));
}

TEST(AudioEntries, AKeysLineUnderAMetadataHeaderIsNoEntry)
{
    // Lines indented under a Metadata header are tags, so neither the key reading like a stream
    // nor the title holding Audio: is an entry; only the real stream line after Duration is.
    EXPECT_EQ(AudioEntries({"Input #0, flac, from 'a.flac':", "  Metadata:", "    k",
                            "    Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp: a",
                            "    title           : Live Audio: 5.1", "  Duration: 00:00:00.10",
                            "  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16"}),
              (std::vector<std::string>{"  Stream #0:0: Audio: flac, 44100 Hz, stereo, s16"}));
}

TEST_F(MediaWithFFmpeg, CopiedStreamsAreBitIdenticalToFFmpegsOwnCopy)
{
    // Each copied stream must equal a direct ffmpeg copy of the same specifier, and the DTS result
    // is probed for its six channels.
    const std::vector<std::string> entries = ListMediaFile(FFmpegPath, F->Film, {});
    ASSERT_EQ(entries.size(), 2u);
    const TExtractResult ac3 = Extract(F->Film, entries[0], "a");
    ASSERT_TRUE(ac3.Complete) << ac3.Message;
    EXPECT_EQ(test::ReadBytes(Target), Reference(F->Film, "0:1", "ref.ac3"));
    const TExtractResult dts = Extract(F->Film, entries[1], "b");
    ASSERT_TRUE(dts.Complete) << dts.Message;
    EXPECT_EQ(test::ReadBytes(Target), Reference(F->Film, "0:2", "ref.dts"));
    EXPECT_EQ(test::ProbeFirstAudio(Target).Channels, 6);
}

TEST_F(MediaWithFFmpeg, StreamTenOfAManyStreamFileIsStreamTen)
{
    // Twelve audio entries; index 10 must yield 0:10 rather than be taken for stream 0:1.
    const std::vector<std::string> entries = ListMediaFile(FFmpegPath, F->ManyStreams, {});
    ASSERT_EQ(entries.size(), 12u);
    std::string title, specifier;
    getTitleAndAid(entries[10], title, specifier);
    EXPECT_EQ(specifier, "0:10");
    const TExtractResult result = Extract(F->ManyStreams, entries[10], "ten");
    ASSERT_TRUE(result.Complete) << result.Message;
    const std::string ten = test::ReadBytes(Target);
    EXPECT_EQ(ten, Reference(F->ManyStreams, "0:10", "ref10.mp2"));
    // Differing from stream 1's copy shows that 0:1 was not what got extracted.
    EXPECT_NE(ten, Reference(F->ManyStreams, "0:1", "ref1.mp2"));
}

TEST_F(MediaWithFFmpeg, UnrecognisedStreamsAreDecodedToWav)
{
    // Neither stream of this fixture is one FormatWord copies, so both go to .wav and come out as
    // pcm_ codecs with two channels.
    const std::vector<std::string> entries = ListMediaFile(FFmpegPath, F->PcmTrueHD, {});
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const TExtractResult result = Extract(F->PcmTrueHD, entries[i], "s" + std::to_string(i));
        ASSERT_TRUE(result.Complete) << result.Message;
        EXPECT_EQ(ExtractFileExt(Target), ".wav");
        const test::TStreamFacts facts = test::ProbeFirstAudio(Target);
        EXPECT_EQ(facts.Codec.rfind("pcm_", 0), 0u) << facts.Codec;
        EXPECT_EQ(facts.Channels, 2);
    }
}

TEST_F(MediaWithFFmpeg, AFailedExtractionIsToldAndLeavesNothing)
{
    // A DTS stream cannot be copied into an MP3 file.
    const std::string target = Out + "bad.mp3";
    const auto log = std::make_shared<TTailLog>(nullptr);
    const TExtractResult result = RunExtraction(Extraction(F->Film, "0:2", true, target), log, {});
    // The tool's non-zero exit is reported together with ffmpeg's last lines, and the target name
    // stays absent.
    EXPECT_FALSE(result.Complete);
    EXPECT_NE(result.ExitCode, 0);
    EXPECT_FALSE(FileExists(target));
    EXPECT_NE(result.Message.find("Last lines of ffmpeg:"), std::string::npos) << result.Message;
}

} // namespace
} // namespace sonvexa
