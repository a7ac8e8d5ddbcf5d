/*
 * Tests the DVD side. It covers choosing what to read (an image or folder given as is, or a drive
 * counted from numbered names under a prefix, with a question when there are several), the mplayer
 * argument lists for listing and ripping, and turning mplayer's report lines into "Title N, Length
 * L sec. , audio stream…" entries and back into title and aid. The pure tests feed strings and
 * files in a temporary folder. The last group runs the mplayer beside the test program on discs
 * made at test time, listing titles with ListDVD and ripping through RunExtraction, and skips
 * itself when that mplayer is missing.
 */
#include "sources/DvdTracks.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "sources/Extraction.h"
#include "tests/support/ExtractFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sonvexa
{
namespace
{

using namespace DvdTracks;

// ---- Finding the DVD ----

class TDriveFolder
{
public:
    TDriveFolder()
    {
        std::string pattern = TempDirectory() + "sonvexa-drives-XXXXXX";
        // Dir stays empty when mkdtemp fails; otherwise it ends in a slash so names can be
        // appended.
        Dir = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    }
    ~TDriveFolder()
    {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing.
        std::filesystem::remove_all(Dir, ignored);
    }
    // Drive N is the file Prefix() + N, for example ".../sr0".
    std::string Prefix() const { return Dir + "sr"; }
    void AddDrives(const std::vector<int>& numbers) const
    {
        for (int n : numbers)
            std::ofstream(Prefix() + std::to_string(n)) << "";
    }
    std::string Dir;
};

struct TLocationCase
{
    const char* Name;
    std::vector<int> Drives;
    const char* Current; // "{image}", "{folder}", or a literal
    // The value the asking callback returns, that is, whether the user confirmed.
    bool Confirm;
    // Text the callback writes back as the user's answer.
    const char* Answer;
    const char* Expected; // "{drive}N", "{image}", "{folder}", ""
    // Whether the callback must have been called at all.
    bool Asked;
};

class FindDVDLocationTest : public ::testing::TestWithParam<TLocationCase>
{
};

TEST_P(FindDVDLocationTest, PicksTheDescribedLocation)
{
    const TLocationCase& c = GetParam();
    TDriveFolder drives;
    drives.AddDrives(c.Drives);
    const std::string image = drives.Dir + "film.iso";
    std::ofstream(image) << "image";
    const std::string folder = drives.Dir + "mount";
    std::filesystem::create_directory(folder);
    // Maps the placeholders to this case's paths, for example "{drive}1" to Prefix() + "1"; any
    // other text is used as written.
    auto expand = [&](std::string text)
    {
        if (text == "{image}")
            return image;
        if (text == "{folder}")
            return folder;
        if (text.rfind("{drive}", 0) == 0)
            return drives.Prefix() + text.substr(7);
        return text;
    };
    bool asked = false;
    std::string title, prompt, preset;
    // The callback gets the title and prompt, and the preset text by reference; it overwrites that
    // text with the answer and returns whether it was confirmed.
    const std::string found =
        FindDVDLocation(expand(c.Current), drives.Prefix(),
                        [&](const std::string& t, const std::string& p, std::string& text)
                        {
                            asked = true;
                            title = t;
                            prompt = p;
                            preset = text;
                            text = c.Answer;
                            return c.Confirm;
                        });
    EXPECT_EQ(found, expand(c.Expected));
    EXPECT_EQ(asked, c.Asked);
    if (asked)
    {
        EXPECT_EQ(title, "Choose DVD device number,default= 0");
        // The top of the range is the drive count minus one: three drives give "from 0 to 2".
        EXPECT_EQ(prompt, "from 0 to " + std::to_string(c.Drives.size() - 1));
        EXPECT_EQ(preset, "0");
    }
}

// An existing image or folder is returned without counting drives, and a location that no longer
// exists starts a search. No drives, or no sr0, gives an empty result. One drive is taken without
// asking, whatever the answer. With several drives, an answer out of range, not a number or
// negative falls back to drive 0, and so does a cancelled question. Blanks around the number are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindDVDLocationTest,
    ::testing::Values(
        TLocationCase{"ImageSkipsTheSearch", {0, 1}, "{image}", true, "1", "{image}", false},
        TLocationCase{"MountFolderSkipsTheSearch", {0, 1}, "{folder}", true, "1", "{folder}", false},
        TLocationCase{"NoDrive", {}, "", true, "0", "", false},
        TLocationCase{"GapBeforeTheFirstDrive", {1}, "", true, "1", "", false},
        TLocationCase{"OneDriveWithoutQuestion", {0}, "", true, "5", "{drive}0", false},
        TLocationCase{"GoneLocationSearchesAgain", {0}, "/no/such/dvd", true, "0", "{drive}0", false},
        TLocationCase{"TwoDrivesAnswer1", {0, 1}, "", true, "1", "{drive}1", true},
        TLocationCase{"TwoDrivesAnswer7", {0, 1}, "", true, "7", "{drive}0", true},
        TLocationCase{"TwoDrivesAnswerX", {0, 1}, "", true, "x", "{drive}0", true},
        TLocationCase{"TwoDrivesAnswerMinus1", {0, 1}, "", true, "-1", "{drive}0", true},
        TLocationCase{"TwoDrivesCancelled", {0, 1}, "", false, "1", "{drive}0", true},
        TLocationCase{"ThreeDrivesAnswer2", {0, 1, 2}, "", true, " 2 ", "{drive}2", true}),
    [](const ::testing::TestParamInfo<TLocationCase>& p) { return std::string(p.param.Name); });

TEST(CountOpticalDrives, StopsAtTheFirstGap)
{
    TDriveFolder drives;
    drives.AddDrives({0, 1, 3});
    // Drives 0, 1 and 3 count as 2, because sr2 is missing and the count stops there.
    EXPECT_EQ(CountOpticalDrives(drives.Prefix()), 2);
}

// ---- mplayer's arguments ----

TEST(MPlayerArguments, ListingRunsAskForNoSoundAndNoVideoOutput)
{
    // Counting titles opens title 1; the title info run asks for the given title. A path with a
    // blank stays one argument.
    EXPECT_EQ(TitleCountArguments("/dev/sr0"),
              (std::vector<std::string>{"-frames", "0", "-ao", "null", "-vo", "null", "-dvd-device",
                                        "/dev/sr0", "dvd://1"}));
    EXPECT_EQ(TitleInfoArguments("/m/a b.iso", 12),
              (std::vector<std::string>{"-frames", "0", "-identify", "-ao", "null", "-vo", "null",
                                        "-dvd-device", "/m/a b.iso", "dvd://12"}));
}

struct TRipCase
{
    const char* Name;
    // A title entry as FindAudioStreams builds it, from which title, aid and format word are read.
    const char* Entry;
    const char* Word;
    // The target file name handed to RipArguments.
    const char* File;
    std::vector<std::string> Arguments;
};

class RipCommand : public ::testing::TestWithParam<TRipCase>
{
};

// Title and aid come from getTitleAndAid and the format word from FormatWord, just as the ripping
// code uses them.
TEST_P(RipCommand, FromTheEntry)
{
    const TRipCase& c = GetParam();
    std::string title, aid;
    getTitleAndAid(c.Entry, title, aid);
    const std::string word = FormatWord(c.Entry);
    EXPECT_EQ(word, c.Word);
    EXPECT_EQ(RipArguments(word, c.File, "DEVICE", title, aid), c.Arguments);
}

// dts and ac3 are dumped unchanged; lpcm and mpeg1 are decoded to a wav through the pcm output.
// The %N% before the file name is its length in bytes, so ':' and '%' in the name stay part of it.
// "/home/u/a.wav" is 13 bytes. In "/home/u/été:%.wav", "/home/u/" is 8 bytes, each é is 2, "t",
// ":" and "%" are 1 each and ".wav" is 4, totalling 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, RipCommand,
    ::testing::Values(
        TRipCase{"DtsIsDumped",
                 "Title 12, Length 95.2 sec. , audio stream: 1 format: dts (5.1) language: de aid: 137.",
                 "dts",
                 "FILE",
                 {"-dumpaudio", "-dumpfile", "FILE", "-dvd-device", "DEVICE", "dvd://12", "-aid", "137"}},
        TRipCase{"LpcmIsDecodedWithTheNameLengthInBytes",
                 "Title 1, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 160.",
                 "wav",
                 "/home/u/a.wav",
                 {"-benchmark", "-novideo", "-ao", "pcm:waveheader:file=%13%/home/u/a.wav:fast",
                  "-dvd-device", "DEVICE", "dvd://1", "-aid", "160"}},
        TRipCase{"MultiByteNameCountsBytes",
                 "Title 2, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 161.",
                 "wav",
                 "/home/u/\xc3\xa9t\xc3\xa9:%.wav",
                 {"-benchmark", "-novideo", "-ao",
                  "pcm:waveheader:file=%19%/home/u/\xc3\xa9t\xc3\xa9:%.wav:fast", "-dvd-device", "DEVICE",
                  "dvd://2", "-aid", "161"}},
        TRipCase{"MpegAudioIsDecoded",
                 "Title 2, Length 2.00 sec. , audio stream: 1 format: mpeg1 (stereo) language: nl aid: 0.",
                 "wav",
                 "/t/x.wav",
                 {"-benchmark", "-novideo", "-ao", "pcm:waveheader:file=%8%/t/x.wav:fast", "-dvd-device",
                  "DEVICE", "dvd://2", "-aid", "0"}},
        TRipCase{"Ac3IsDumped",
                 "Title 3, Length 5732.48 sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128.",
                 "ac3",
                 "/t/x.ac3",
                 {"-dumpaudio", "-dumpfile", "/t/x.ac3", "-dvd-device", "DEVICE", "dvd://3", "-aid", "128"}}),
    [](const ::testing::TestParamInfo<TRipCase>& p) { return std::string(p.param.Name); });

TEST(FormatWord, FirstOfDtsAc3Mp2MlpElseWav)
{
    // The whole entry is searched, dts first, so "language: dts" wins over "format: ac3". The
    // match is case-sensitive: "AC3" falls through to wav.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"audio stream: 0 format: mlp (5.1) aid: 128.", "mlp"},
        {"audio stream: 0 format: mp2 (stereo) aid: 192.", "mp2"},
        {"audio stream: 0 format: ac3 (stereo) language: dts aid: 128.", "dts"}, // searched in that order
        {"audio stream: 0 format: AC3 (stereo) aid: 128.", "wav"},               // case as written
        {"audio stream: 0 format: lpcm (stereo) aid: 160.", "wav"},
    };
    for (const auto& [entry, word] : cases)
        EXPECT_EQ(FormatWord(entry), word) << entry;
}

// ---- Entries and their parts ----

struct TAidCase
{
    const char* Name;
    const char* Entry;
    const char* Title;
    const char* Aid;
};

class GetTitleAndAid : public ::testing::TestWithParam<TAidCase>
{
};

TEST_P(GetTitleAndAid, SplitsTheEntry)
{
    // Both outputs start as "old" to show they are overwritten, with empty text when the entry
    // does not parse.
    std::string title = "old", aid = "old";
    getTitleAndAid(GetParam().Entry, title, aid);
    EXPECT_EQ(title, GetParam().Title);
    EXPECT_EQ(aid, GetParam().Aid);
}

// Aids of one to four digits are read, and a blank after the final dot is tolerated. A missing
// "Title", a missing ", " after the title number, or an aid that is not a number leaves both title
// and aid empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTitleAndAid,
    ::testing::Values(
        TAidCase{"ThreeDigits",
                 "Title 12, Length 95.2 sec. , audio stream: 1 format: dts (5.1) language: de aid: 137.",
                 "12", "137"},
        TAidCase{"OneDigit",
                 "Title 2, Length 2.00 sec. , audio stream: 1 format: mpeg1 (stereo) language: nl aid: 0.",
                 "2", "0"},
        TAidCase{"TwoDigits", "Title 1, Length 9 sec. , audio stream: 0 format: mpeg1 (stereo) aid: 12.", "1",
                 "12"},
        TAidCase{"FourDigits", "Title 103, Length 9 sec. , audio stream: 0 format: ac3 (5.1) aid: 1234.",
                 "103", "1234"},
        TAidCase{"TrailingBlank", "Title 1, Length 9 sec. , audio stream: 0 format: ac3 (5.1) aid: 128. ",
                 "1", "128"},
        TAidCase{"NoAudioEntry", "Title 3, no audio", "", ""},
        TAidCase{"NoTitle", "audio stream: 0 format: ac3 (5.1) aid: 128.", "", ""},
        TAidCase{"NoCommaBlank", "Title 1 audio stream: 0 format: ac3 aid: 128.", "", ""},
        TAidCase{"AidNotANumber", "Title 1, Length 9 sec. , audio stream: 0 format: ac3 aid: -x.", "", ""}),
    [](const ::testing::TestParamInfo<TAidCase>& p) { return std::string(p.param.Name); });

struct TStreamsCase
{
    const char* Name;
    int Title;
    std::vector<std::string> Report;
    std::vector<std::string> Entries;
};

class FindAudioStreamsTest : public ::testing::TestWithParam<TStreamsCase>
{
};

TEST_P(FindAudioStreamsTest, AppendsTheTitlesEntries)
{
    // A prior entry shows that FindAudioStreams appends to the list instead of replacing it.
    std::vector<std::string> entries = {"Title 1, no audio"};
    FindAudioStreams(GetParam().Title, GetParam().Report, entries);
    std::vector<std::string> expected = {"Title 1, no audio"};
    expected.insert(expected.end(), GetParam().Entries.begin(), GetParam().Entries.end());
    EXPECT_EQ(entries, expected);
}

// Lines as mplayer prints them for the test discs.
const std::vector<std::string> TwoStreams = {
    "There are 4 titles on this DVD.",
    "audio stream: 0 format: ac3 (5.1) language: en aid: 128.",
    "ID_AID_128_LANG=en",
    "audio stream: 1 format: lpcm (stereo) language: de aid: 160.",
    "ID_AID_160_LANG=de",
    "number of subtitles on disk: 0",
    "ID_LENGTH=3.00",
};

// Each "audio stream:" line becomes an entry prefixed with the title and the first ID_LENGTH
// value. A no-sound line, or a length of 0.60 or 0.00, yields a single "no audio" entry instead.
// Without an ID_LENGTH line the length is left blank. With neither stream lines nor a no-sound
// line, nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindAudioStreamsTest,
    ::testing::Values(
        TStreamsCase{
            "EveryAudioStreamLine",
            2,
            TwoStreams,
            {"Title 2, Length 3.00 sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128.",
             "Title 2, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 160."}},
        TStreamsCase{
            "NoSoundWins",
            4,
            {TwoStreams[0], TwoStreams[1], "MPEG: No audio stream found -> no sound.", "ID_LENGTH=3.00"},
            {"Title 4, no audio"}},
        TStreamsCase{"AudioNoSoundLine", 3, {"Audio: no sound", "ID_LENGTH=1.00"}, {"Title 3, no audio"}},
        TStreamsCase{"ShortTitle",
                     4,
                     {"audio stream: 0 format: ac3 (stereo) language: en aid: 128.", "ID_LENGTH=0.60"},
                     {"Title 4, no audio"}},
        TStreamsCase{"ZeroLength",
                     5,
                     {"audio stream: 0 format: ac3 aid: 128.", "ID_LENGTH=0.00"},
                     {"Title 5, no audio"}},
        TStreamsCase{"NoLengthLine",
                     6,
                     {"audio stream: 0 format: ac3 (5.1) language: en aid: 128."},
                     {"Title 6, Length   sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128."}},
        TStreamsCase{"FirstLengthLineCounts",
                     7,
                     {"ID_LENGTH=12.5", "ID_LENGTH=0.1", "audio stream: 0 format: dts aid: 137."},
                     {"Title 7, Length 12.5 sec. , audio stream: 0 format: dts aid: 137."}},
        TStreamsCase{"NoStreamsNoEntries", 8, {"ID_LENGTH=3.00"}, {}}),
    [](const ::testing::TestParamInfo<TStreamsCase>& p) { return std::string(p.param.Name); });

TEST(TitleCount, ReadsTheNumberBeforeTitlesOnThis)
{
    // The first matching line counts, giving 12 and not 3.
    EXPECT_EQ(
        TitleCount({"MPlayer 1.5", "There are 12 titles on this DVD.", "There are 3 titles on this DVD."}),
        12);
    EXPECT_EQ(TitleCount({"There are 1 titles on this DVD."}), 1);
    // No matching line gives -1, but a line that matches with no usable number throws
    // EConvertError.
    EXPECT_EQ(TitleCount({"libdvdread: Could not open"}), -1);
    EXPECT_EQ(TitleCount({}), -1);
    EXPECT_THROW(TitleCount({"There are xx titles on this DVD."}), EConvertError);
    EXPECT_THROW(TitleCount({"titles on this"}), EConvertError);
}

// ---- With real mplayer on discs made at test time ----

class DVDWithMPlayer : public ::testing::Test
{
protected:
    // Each test gets its own output folder. A skip or a failed assertion in SetUp can leave Out
    // empty, which TearDown checks.
    void SetUp() override
    {
        if (FindMPlayer().empty())
            GTEST_SKIP() << "no mplayer beside the test program";
        F = &test::ExtractFixtures();
        ASSERT_EQ(F->Error, "");
        std::string pattern = TempDirectory() + "sonvexa-rip-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Out = pattern + "/";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!Out.empty())
            std::filesystem::remove_all(Out, ignored);
    }
    // Runs one rip as RunExtraction does in use. The argument list is built from the file name
    // RunExtraction passes in, using the entry's format word, title and aid captured by value. The
    // announced length comes from the entry. The log is kept in the fixture so tests can read its
    // tail afterwards.
    TExtractResult Rip(const std::string& device, const std::string& entry, const std::string& target,
                       bool pressBreak = false)
    {
        std::string title, aid;
        getTitleAndAid(entry, title, aid);
        TExtraction extraction;
        extraction.Executable = FindMPlayer();
        extraction.ToolName = "mplayer";
        extraction.Arguments = [word = FormatWord(entry), device, title, aid](const std::string& file)
        { return RipArguments(word, file, device, title, aid); };
        extraction.Target = target;
        extraction.AnnouncedSeconds = EntryLengthSeconds(entry);
        extraction.Announcer = "the DVD";
        extraction.FFmpeg = FindFFmpeg();
        Log = std::make_shared<TTailLog>(nullptr);
        // A break pressed before the run is already pending when the extraction starts.
        if (pressBreak)
            Log->PressBreak();
        return RunExtraction(extraction, Log, {});
    }
    const test::TExtractFixtures* F = nullptr;
    std::string Out;
    std::shared_ptr<TTailLog> Log;
};

// The entries expected for the four-title fixture disc, whose titles 3 and 4 carry no audio.
const std::vector<std::string> FourTitleEntries = {
    "Title 1, Length 3.00 sec. , audio stream: 0 format: ac3 (5.1) language: en aid: 128.",
    "Title 1, Length 3.00 sec. , audio stream: 1 format: lpcm (stereo) language: de aid: 160.",
    "Title 2, Length 2.00 sec. , audio stream: 0 format: dts (5.1) language: fr aid: 136.",
    "Title 2, Length 2.00 sec. , audio stream: 1 format: mpeg1 (stereo) language: nl aid: 0.",
    "Title 3, no audio",
    "Title 4, no audio",
};

TEST_F(DVDWithMPlayer, ListsEveryTitleOfTheFolderAndTheImage)
{
    // The same disc as a folder and as an image must give the same listing.
    for (const std::string& device : {F->DVDFolder, F->DVDImage})
    {
        int pumped = 0;
        const TDVDListing listing = ListDVD(device, FindMPlayer, [&] { ++pumped; });
        EXPECT_EQ(listing.Outcome, TDVDListOutcome::Listed) << device;
        EXPECT_EQ(listing.Titles, 4);
        EXPECT_EQ(listing.Entries, FourTitleEntries) << device;
        EXPECT_GT(pumped, 0); // events are processed while mplayer runs
    }
}

TEST_F(DVDWithMPlayer, ADiscOfOneTitleIsListed)
{
    const TDVDListing listing = ListDVD(F->SingleDVD, FindMPlayer, {});
    EXPECT_EQ(listing.Outcome, TDVDListOutcome::Listed);
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].rfind("Title 1, Length 1.00 sec. , audio stream: 0 format: ac3 (stereo)", 0),
              0u)
        << listing.Entries[0];
}

TEST_F(DVDWithMPlayer, NoDiscNoMPlayerAndAStopAreToldApart)
{
    // A missing path gives NoTitles, and an mplayer finder that returns nothing gives
    // NoMPlayerCount.
    EXPECT_EQ(ListDVD(Out + "none", FindMPlayer, {}).Outcome, TDVDListOutcome::NoTitles);
    EXPECT_EQ(ListDVD(F->DVDFolder, [] { return std::string(); }, {}).Outcome,
              TDVDListOutcome::NoMPlayerCount);
    int asked = 0;
    // Cancelled turns true from its second call; the outcome is Stopped, with only title 1's two
    // entries kept.
    const TDVDListing stopped = ListDVD(F->DVDFolder, FindMPlayer, {}, [&] { return ++asked > 1; });
    EXPECT_EQ(stopped.Outcome, TDVDListOutcome::Stopped);
    EXPECT_EQ(stopped.Entries, (std::vector<std::string>{FourTitleEntries[0], FourTitleEntries[1]}));
    int calls = 0;
    // The finder gives up from its third call on, so the count succeeds but the title runs cannot
    // start, giving NoMPlayerTitles.
    const TDVDListing gone =
        ListDVD(F->DVDFolder, [&] { return ++calls > 2 ? std::string() : FindMPlayer(); }, {});
    EXPECT_EQ(gone.Outcome, TDVDListOutcome::NoMPlayerTitles);
    // A finder that names a program which does not exist makes ListDVD throw instead of returning
    // an outcome.
    EXPECT_THROW(ListDVD(F->DVDFolder, [&] { return Out + "not-there/mplayer"; }, {}), EProcessError);
}

TEST_F(DVDWithMPlayer, Ac3AndDtsAreDumpedAsTheyAre)
{
    const TExtractResult ac3 = Rip(F->DVDImage, FourTitleEntries[0], Out + "a.ac3");
    EXPECT_TRUE(ac3.Complete) << ac3.Message;
    // A dumped stream keeps its codec and all 6 channels.
    const test::TStreamFacts ac3Facts = test::ProbeFirstAudio(Out + "a.ac3");
    EXPECT_EQ(ac3Facts.Codec, "ac3");
    EXPECT_EQ(ac3Facts.Channels, 6);
    const TExtractResult dts = Rip(F->DVDFolder, FourTitleEntries[2], Out + "b.dts");
    EXPECT_TRUE(dts.Complete) << dts.Message;
    const test::TStreamFacts dtsFacts = test::ProbeFirstAudio(Out + "b.dts");
    EXPECT_EQ(dtsFacts.Codec, "dts");
    EXPECT_EQ(dtsFacts.Channels, 6);
}

TEST_F(DVDWithMPlayer, LpcmIsDecodedToAWavWithTheSourceSamples)
{
    // A name with a colon, a percent sign and multi-byte letters: the byte count keeps it whole.
    const std::string target = Out + "l\xc3\xa9:%p.wav";
    // The byte-length prefix in the pcm option keeps this name whole.
    const TExtractResult result = Rip(F->DVDImage, FourTitleEntries[1], target);
    ASSERT_TRUE(result.Complete) << result.Message;
    const std::vector<short> source = test::WavSamples16(F->LpcmSource);
    const std::vector<short> rip = test::WavSamples16(target);
    ASSERT_GT(source.size(), 100000u);
    // mplayer may repeat the first packet at the start of a title; every source sample follows
    // in order, and nothing more than a packet's worth is added.
    const auto at = std::search(rip.begin(), rip.end(), source.begin(), source.end());
    EXPECT_NE(at, rip.end()) << "the source samples are not in the rip";
    // At most 48000 / 10 × 2 = 9600 extra 16-bit samples are allowed.
    EXPECT_LE(rip.size(), source.size() + 48000 / 10 * 2);
}

TEST_F(DVDWithMPlayer, MpegAudioWithAOneDigitAidIsDecoded)
{
    const TExtractResult result = Rip(F->DVDFolder, FourTitleEntries[3], Out + "m.wav");
    ASSERT_TRUE(result.Complete) << result.Message;
    const test::TStreamFacts facts = test::ProbeFirstAudio(Out + "m.wav");
    EXPECT_EQ(facts.Codec, "pcm_s16le");
    EXPECT_EQ(facts.Channels, 2);
    // More than 2 × 48000 = 96000 samples must have been written.
    EXPECT_GT(test::WavSamples16(Out + "m.wav").size(), 2u * 48000);
}

TEST_F(DVDWithMPlayer, ARipThatWritesNothingIsToldWithMPlayersLastLines)
{
    // An older file at the target must not survive a failed rip.
    std::ofstream(Out + "old.ac3") << "an older file of that name";
    const TExtractResult noStream =
        Rip(F->DVDFolder, "Title 1, Length 3.00 sec. , audio stream: 5 format: ac3 (5.1) aid: 135.",
            Out + "old.ac3");
    EXPECT_FALSE(noStream.Complete);
    EXPECT_FALSE(FileExists(Out + "old.ac3")); // the old file does not pass for the result
    EXPECT_NE(noStream.Message.find("Last lines of mplayer:"), std::string::npos) << noStream.Message;
    EXPECT_FALSE(Log->Tail().empty());

    // A device path that does not exist also fails and leaves no target.
    const TExtractResult noDisc = Rip(Out + "none", FourTitleEntries[0], Out + "x.ac3");
    EXPECT_FALSE(noDisc.Complete);
    EXPECT_FALSE(FileExists(Out + "x.ac3"));

    // With the break pressed beforehand, the result is Broken, its message names the Break, and no
    // file is left.
    const TExtractResult broken = Rip(F->DVDFolder, FourTitleEntries[1], Out + "y.wav", true);
    EXPECT_FALSE(broken.Complete);
    EXPECT_TRUE(broken.Broken);
    EXPECT_FALSE(FileExists(Out + "y.wav"));
    EXPECT_NE(broken.Message.find("Break"), std::string::npos) << broken.Message;
}

} // namespace
} // namespace sonvexa
