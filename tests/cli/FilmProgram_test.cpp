// sonvexa-convert --add-to-film run as a program on films made with ffmpeg at test time: what the
// copy holds (streams, packets, flags, titles, languages, timing, chapters, attachments), that the
// new track sounds as the audio-only result, and the failures that leave nothing behind.
#include "convert/AddToFilm.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/JobFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

using test::FilesIn;
using test::JobTempDir;
using test::ReadBytes;
using test::RunTool;
using test::TRunResult;
using test::TScratchDir;

std::string Converter()
{
    return ProgramDirectory() + "sonvexa-convert";
}

// Opus tracks and their audio-only references are made at 320 kb/s. At the default 96 kb/s the
// encoder keeps the sound of the fixtures' noise but not its wave form, and that wave form hangs
// on the dither's random key: two audio-only runs of the same settings correlate at only about
// 0.98, so a 0.99 bound would measure the codec, not the copy.
const std::vector<std::string> OpusRate = {"--opus-bitrate", "320000"};

// A converter command line with OpusRate in front.
std::vector<std::string> Args(std::vector<std::string> args)
{
    args.insert(args.begin(), OpusRate.begin(), OpusRate.end());
    return args;
}

std::string Joined(const TRunResult& r)
{
    std::string all;
    for (const std::string& line : r.Lines)
        all += line + "\n";
    return all;
}

bool Has(const TRunResult& r, const std::string& part)
{
    return Joined(r).find(part) != std::string::npos;
}

void WriteText(const std::string& path, const std::string& text)
{
    test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Tool(const std::vector<std::string>& args)
{
    const TRunResult r = RunTool(FindFFmpeg(), args);
    if (r.ExitCode != 0)
        throw std::runtime_error("ffmpeg failed:\n" + Joined(r));
}

// A DVD picture subtitle (VobSub: an .idx and an MPEG program stream of SPU packets) with two
// 8x2 pictures at 0.5 s and 2.0 s; ffmpeg reads it but cannot make one.
void WriteVobSub(const std::string& idxPath, const std::string& subPath)
{
    auto be16 = [](std::vector<std::uint8_t>& v, unsigned x)
    {
        v.push_back(static_cast<std::uint8_t>(x >> 8));
        v.push_back(static_cast<std::uint8_t>(x));
    };
    std::vector<std::uint8_t> sub;
    std::string idx =
        "# VobSub index file, v7 (do not modify this line!)\nsize: 64x48\npalette: 000000, ffffff, "
        "808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 101010, 202020, 303030, 404040, "
        "505050, 606060, 707070\n\nid: en, index: 0\n";
    for (int ms : {500, 2000})
    {
        // SPU: size, control offset, one RLE line per field, a display and a stop sequence.
        std::vector<std::uint8_t> spu;
        const unsigned ctrl1 = 6, ctrl2 = ctrl1 + 24;
        be16(spu, ctrl2 + 6);
        be16(spu, ctrl1);
        spu.insert(spu.end(), {0x21, 0x21});
        be16(spu, 0);
        be16(spu, ctrl2);
        spu.insert(spu.end(), {0x01, 0x03, 0x01, 0x23, 0x04, 0xFF, 0xF0, 0x05, 0x00, 0x00,
                               0x07, 0x00, 0x00, 0x01, 0x06, 0x00, 0x04, 0x00, 0x05, 0xFF});
        be16(spu, 0x64);
        be16(spu, ctrl2);
        spu.insert(spu.end(), {0x02, 0xFF});
        const std::uint64_t pts = static_cast<std::uint64_t>(ms) * 90;
        char line[80];
        std::snprintf(line, sizeof line, "timestamp: 00:00:%02d:%03d, filepos: %09zx\n", ms / 1000, ms % 1000,
                      sub.size());
        idx += line;
        sub.insert(sub.end(), {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xBD});
        be16(sub, static_cast<unsigned>(8 + 1 + spu.size()));
        sub.insert(sub.end(), {0x81, 0x80, 0x05, static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                               static_cast<std::uint8_t>(pts >> 22),
                               static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
                               static_cast<std::uint8_t>(pts >> 7),
                               static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)), 0x20});
        sub.insert(sub.end(), spu.begin(), spu.end());
    }
    WriteText(idxPath, idx);
    test::WriteBytes(subPath, sub);
}

// The film: H.264 video, 5.1 AC-3 (English, default) starting at 0.5 s, stereo AAC (German), text
// and picture subtitles, two chapters and a text attachment.
void MakeFilm(const std::string& dir, const std::string& path, double seconds = 3.0)
{
    WriteText(dir + "s.srt",
              "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:02,800\nWorld\n");
    WriteText(dir + "chapters.txt",
              ";FFMETADATA1\ntitle=Fixture film\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
              "END=1500\ntitle=Opening\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n"
              "title=Ending\n");
    WriteText(dir + "notes.txt", "attached notes\n");
    WriteVobSub(dir + "pic.idx", dir + "pic.sub");
    const std::string d = FloatToStrG(seconds);
    Tool({"-hide_banner",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "lavfi",
          "-i",
          "testsrc=s=64x48:r=25:d=" + d,
          "-itsoffset",
          "0.5",
          "-f",
          "lavfi",
          "-i",
          "anoisesrc=c=pink:r=48000:seed=7:a=0.3:d=" + FloatToStrG(seconds - 0.5) + ",lowpass=f=2500",
          "-f",
          "lavfi",
          "-i",
          "anoisesrc=c=white:r=48000:seed=9:a=0.2:d=" + d + ",lowpass=f=2500",
          "-i",
          dir + "s.srt",
          "-i",
          dir + "pic.idx",
          "-i",
          dir + "chapters.txt",
          "-filter_complex",
          "[1]pan=5.1(side)|c0=c0|c1=0.5*c0|c2=0.7*c0|c3=0.1*c0|c4=-0.3*c0|c5=0.2*c0[a51];[2]pan=stereo|c0="
          "c0|c1=-1*c0[st]",
          "-map",
          "0:v",
          "-map",
          "[a51]",
          "-map",
          "[st]",
          "-map",
          "3",
          "-map",
          "4",
          "-map_metadata",
          "5",
          "-map_chapters",
          "5",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-pix_fmt",
          "yuv420p",
          "-c:a:0",
          "ac3",
          "-b:a:0",
          "192k",
          "-c:a:1",
          "aac",
          "-c:s:0",
          "srt",
          "-c:s:1",
          "copy",
          "-metadata:s:a:0",
          "language=eng",
          "-metadata:s:a:1",
          "language=ger",
          "-metadata:s:s:0",
          "language=eng",
          "-metadata:s:s:1",
          "language=fre",
          "-disposition:a:0",
          "default",
          "-disposition:a:1",
          "0",
          "-disposition:s:1",
          "0",
          "-attach",
          dir + "notes.txt",
          "-metadata:s:t",
          "mimetype=text/plain",
          path});
}

// An mp4 with H.264 and 5.1 AAC from the start.
void MakeMp4Film(const std::string& path)
{
    Tool({"-hide_banner",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "lavfi",
          "-i",
          "testsrc=s=64x48:r=25:d=3",
          "-f",
          "lavfi",
          "-i",
          "anoisesrc=c=pink:r=48000:seed=5:a=0.3:d=3,lowpass=f=2500",
          "-filter_complex",
          "[1]pan=5.1|c0=c0|c1=0.6*c0|c2=0.7*c0|c3=0.1*c0|c4=-0.3*c0|c5=0.2*c0[a]",
          "-map",
          "0:v",
          "-map",
          "[a]",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          "-b:a",
          "256k",
          path});
}

// ffprobe beside the program, as the converter finds it.
std::string FFprobePathOrLink()
{
    const std::string beside = FindFFprobe();
    return beside.empty() ? test::FFprobePath() : beside;
}

TFilmSource Probe(const std::string& path)
{
    return ProbeFilmSource(FFprobePathOrLink(), path);
}

struct TPacket
{
    double Time = 0;  // seconds from the file's start
    std::string Data; // size and CRC32
};

// Every packet of a file, by stream index: its time and its bytes' checksum.
std::map<int, std::vector<TPacket>> PacketHashes(const std::string& path, double formatStart)
{
    const TRunResult r = RunTool(test::FFprobePath(), {"-v", "error", "-show_entries",
                                                       "packet=stream_index,pts_time,size,data_hash",
                                                       "-show_data_hash", "CRC32", "-of", "compact", path});
    // A packet with side data continues on lines that begin with '|'.
    std::vector<std::string> records;
    for (const std::string& line : r.Lines)
        if (line.rfind("packet|", 0) == 0)
            records.push_back(line);
        else if (!records.empty() && !line.empty() && line[0] == '|')
            records.back() += line;
    std::map<int, std::vector<TPacket>> packets;
    for (const std::string& record : records)
    {
        std::map<std::string, std::string> fields;
        std::size_t at = 0;
        while (at < record.size())
        {
            std::size_t end = record.find('|', at);
            if (end == std::string::npos)
                end = record.size();
            const std::string field = record.substr(at, end - at);
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos)
                fields[field.substr(0, eq)] = field.substr(eq + 1);
            at = end + 1;
        }
        int index = -1;
        TPacket packet;
        if (!TryStrToInt(fields["stream_index"], index))
            continue;
        TryStrToFloat(fields["pts_time"], packet.Time);
        packet.Time -= formatStart;
        packet.Data = fields["size"] + " " + fields["data_hash"];
        packets[index].push_back(packet);
    }
    return packets;
}

// Same bytes in the same order, at the same times (within Matroska's millisecond).
void ExpectSamePackets(const std::vector<TPacket>& out, const std::vector<TPacket>& in, int stream)
{
    ASSERT_EQ(out.size(), in.size()) << "packets of stream " << stream;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        EXPECT_EQ(out[i].Data, in[i].Data) << "stream " << stream << " packet " << i;
        EXPECT_NEAR(out[i].Time, in[i].Time, 0.0011) << "stream " << stream << " packet " << i;
        if (out[i].Data != in[i].Data)
            return;
    }
}

int AttachmentCount(const TFilmSource& source)
{
    return static_cast<int>(std::count_if(source.Streams.begin(), source.Streams.end(),
                                          [](const TFilmStream& s) { return s.Type == "attachment"; }));
}

// The end of an audio stream's last packet, seconds.
double StreamEnd(const std::string& path, int audioIndex)
{
    const TRunResult r = RunTool(test::FFprobePath(),
                                 {"-v", "error", "-select_streams", "a:" + std::to_string(audioIndex),
                                  "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    double end = -1;
    for (const std::string& line : r.Lines)
    {
        double pts = 0, duration = 0;
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && TryStrToFloat(line.substr(0, comma), pts) &&
            TryStrToFloat(line.substr(comma + 1), duration))
            end = std::max(end, pts + duration);
    }
    return end;
}

int ChapterCount(const std::string& path)
{
    const TRunResult r =
        RunTool(test::FFprobePath(), {"-v", "error", "-show_entries", "chapter=id", "-of", "csv=p=0", path});
    return static_cast<int>(r.Lines.size());
}

// Left channel of an audio stream as 16-bit samples; `padded`: placed at its time stamps from 0.
std::vector<std::int16_t> DecodeLeft(const std::string& path, int audioIndex, bool padded,
                                     const std::string& raw)
{
    std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-map", "0:a:" + std::to_string(audioIndex)};
    if (padded)
        args.insert(args.end(), {"-af", "aresample=async=1:first_pts=0"});
    args.insert(args.end(), {"-ac", "2", "-ar", "48000", "-f", "s16le", "-c:a", "pcm_s16le", raw});
    Tool(args);
    const std::vector<std::uint8_t> bytes = ReadBytes(raw);
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
        left.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    ::unlink(raw.c_str());
    return left;
}

// Normalised correlation of `a` from `offset` with `b`, over their common length.
double CorrelationAt(const std::vector<std::int16_t>& a, std::size_t offset,
                     const std::vector<std::int16_t>& b, std::size_t& used)
{
    double ab = 0, aa = 0, bb = 0;
    used = 0;
    for (std::size_t i = 0; i < b.size() && offset + i < a.size(); ++i, ++used)
    {
        ab += double(a[offset + i]) * b[i];
        aa += double(a[offset + i]) * a[offset + i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class FilmProgram : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Shared = new TScratchDir();
        MakeFilm(Shared->Folder(), Shared->File("film.mkv"));
        MakeMp4Film(Shared->File("clip.mp4"));
        // The audio-only results of the same settings, for both tracks of the film and the clip:
        // a WAV, and an opus file (OpusRate) for the opus tracks.
        for (const auto& [out, stream, in] :
             {std::tuple<const char*, const char*, const char*>{"ref0.wav", "0", "film.mkv"},
              {"ref1.wav", "1", "film.mkv"},
              {"refclip.wav", "0", "clip.mp4"},
              {"ref0-opus.opus", "0", "film.mkv"},
              {"ref1-opus.opus", "1", "film.mkv"},
              {"refclip-opus.opus", "0", "clip.mp4"}})
        {
            std::vector<std::string> args = {"-o", Shared->File(out), "--audio-stream", stream,
                                             Shared->File(in)};
            if (ExtractFileExt(out) == ".opus")
                args.insert(args.begin(), OpusRate.begin(), OpusRate.end());
            const TRunResult r = RunTool(Converter(), args);
            ASSERT_EQ(r.ExitCode, 0) << Joined(r);
        }
    }
    static void TearDownTestSuite()
    {
        delete Shared;
        Shared = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(FindFFprobe(), "") << "bin/ffprobe link missing";
        for (const char* name : {"film.mkv", "clip.mp4"})
            std::filesystem::copy_file(Shared->File(name), Dir.File(name));
    }
    void TearDown() override
    {
        EXPECT_TRUE(FilesIn(JobTempDir()).empty()) << "temporary files left behind";
        for (const std::string& name : FilesIn(Dir.Folder()))
            EXPECT_TRUE(name.empty() || name[0] != '.') << "left in the output folder: " << name;
    }

    // Checks a copy against its source: every source stream copied with identical packets, the new
    // track after them with its title, language and the only default flag among the audio, its start
    // and end at the source track's, and its sound that of the audio-only result `reference`
    // (a name without extension: its -opus.opus for an opus track, else its .wav).
    void CheckCopy(const std::string& source, const std::string& copy, int track, const std::string& codec,
                   const std::string& title, const std::string& reference, bool mp4)
    {
        const TFilmSource in = Probe(source);
        const TFilmSource out = Probe(copy);
        const int newAudio = in.AudioCount();
        const TFilmStream* added = out.Audio(newAudio);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->Codec, codec);
        if (!mp4)
        {
            EXPECT_EQ(added->Title, title);
        }
        EXPECT_EQ(added->Language == "und" ? "" : added->Language,
                  in.Audio(track)->Language == "und" ? "" : in.Audio(track)->Language);
        EXPECT_EQ(added->Disposition.at("default"), 1);
        for (int a = 0; a < newAudio; ++a)
            EXPECT_EQ(out.Audio(a)->Disposition.at("default"), 0) << "audio " << a;

        // The copied streams, in the source's order, with the new one taken out.
        std::vector<const TFilmStream*> copied;
        for (const TFilmStream& s : out.Streams)
            if (&s != added && !(mp4 && s.Codec == "bin_data")) // mp4's chapter text track
                copied.push_back(&s);
        // The copy's time line is the source's from the source's start; the copy's own start can be
        // earlier than its video (a priming packet before 0 that the source hid in an edit list).
        auto inPackets = PacketHashes(source, in.FormatStart);
        auto outPackets = PacketHashes(copy, 0);
        std::size_t next = 0;
        for (const TFilmStream& s : in.Streams)
        {
            if (mp4 && (s.IsPictureSubtitle() || s.Type == "attachment"))
                continue;
            ASSERT_LT(next, copied.size());
            const TFilmStream& o = *copied[next++];
            if (mp4 && s.Type == "subtitle")
            {
                EXPECT_EQ(o.Codec, "mov_text");
                continue;
            }
            EXPECT_EQ(o.Codec, s.Codec) << "stream " << s.Index;
            // Matroska writes no "und".
            EXPECT_EQ(o.Language == "und" ? "" : o.Language, s.Language == "und" ? "" : s.Language)
                << "stream " << s.Index;
            if (s.Type != "attachment")
                ExpectSamePackets(outPackets[o.Index], inPackets[s.Index], s.Index);
        }
        EXPECT_EQ(next, copied.size());
        const auto chapterTracks =
            std::count_if(out.Streams.begin(), out.Streams.end(),
                          [mp4](const TFilmStream& s) { return mp4 && s.Codec == "bin_data"; });
        EXPECT_EQ(out.Streams.size(), copied.size() + 1 + static_cast<std::size_t>(chapterTracks));

        // Start and length: the source track's, within the codec's priming (which decoders drop)
        // and one frame.
        const double start = in.Audio(track)->StartTime - in.FormatStart;
        const double frame = codec == "opus"  ? 0.020
                             : codec == "aac" ? 1024 / 48000.0
                             : codec == "ac3" ? 0.032
                                              : 0.096;
        if (codec == "flac")
            EXPECT_NEAR(added->StartTime, start, 0.001);
        else
            EXPECT_NEAR(added->StartTime, start, frame);
        EXPECT_NEAR(StreamEnd(copy, newAudio), StreamEnd(source, track) - in.FormatStart, frame + 0.001);

        // The sound: the audio-only result placed at the track's start. ffmpeg decodes the copy from
        // the copy's own start.
        const std::vector<std::int16_t> decoded = DecodeLeft(copy, newAudio, true, Dir.File("new.raw"));
        const std::vector<std::int16_t> ref =
            DecodeLeft(reference + (codec == "opus" ? "-opus.opus" : ".wav"), 0, false, Dir.File("ref.raw"));
        std::size_t used = 0;
        const double r = CorrelationAt(
            decoded, static_cast<std::size_t>(std::lround((start - out.FormatStart) * 48000)), ref, used);
        EXPECT_GE(r, 0.99) << codec;
        EXPECT_GT(used, static_cast<std::size_t>(48000 * 2));
        EXPECT_EQ(ChapterCount(copy), ChapterCount(source));
        if (!mp4)
        {
            EXPECT_EQ(AttachmentCount(out), AttachmentCount(in));
        }
    }

    static TScratchDir* Shared;
    TScratchDir Dir;
};

TScratchDir* FilmProgram::Shared = nullptr;

struct TCodecCase
{
    const char* Name;
    const char* Option;
    const char* Codec;
};

class FilmCodecs : public FilmProgram, public ::testing::WithParamInterface<TCodecCase>
{
};

TEST_P(FilmCodecs, MatroskaCopyHoldsEverythingAndTheNewTrack)
{
    const TCodecCase& c = GetParam();
    const auto before = ReadBytes(Dir.File("film.mkv"));
    const TRunResult r =
        RunTool(Converter(), Args({"--add-to-film", "--track-codec", c.Option, Dir.File("film.mkv")}));
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    EXPECT_TRUE(Has(r, " -> " + Dir.File("film.headphones.mkv"))) << Joined(r);
    CheckCopy(Dir.File("film.mkv"), Dir.File("film.headphones.mkv"), 0, c.Codec, "Headphones (binaural)",
              Shared->File("ref0"), false);
    EXPECT_EQ(ReadBytes(Dir.File("film.mkv")), before) << "the source changed";
}

INSTANTIATE_TEST_SUITE_P(Film, FilmCodecs,
                         ::testing::Values(TCodecCase{"opus", "opus", "opus"},
                                           TCodecCase{"flac", "flac", "flac"},
                                           TCodecCase{"aac", "aac", "aac"}, TCodecCase{"ac3", "ac3", "ac3"}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(FilmProgram, ChosenAudioStreamTitleAndMp4)
{
    // The German track, a title of the user's, mp4: the picture subtitle and the attachment are
    // named as left out before anything is written, the text subtitle becomes mov_text.
    const TRunResult r = RunTool(Converter(), Args({"--add-to-film", "--audio-stream", "1", "--film-format",
                                                    "mp4", "--track-title", "Mine", Dir.File("film.mkv")}));
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    EXPECT_TRUE(Has(r, "Left out: stream 4 (subtitle, dvd_subtitle)")) << Joined(r);
    EXPECT_TRUE(Has(r, "Left out: stream 5 (attachment")) << Joined(r);
    CheckCopy(Dir.File("film.mkv"), Dir.File("film.headphones.mp4"), 1, "opus", "Mine", Shared->File("ref1"),
              true);
    const TFilmSource out = Probe(Dir.File("film.headphones.mp4"));
    EXPECT_EQ(out.Audio(2)->Language, "ger");
}

TEST_F(FilmProgram, Mp4SourceWithTrackFromTheStart)
{
    // A track that starts at 0: the encoder's priming must not move the copied streams.
    for (const auto& args : {Args({"--add-to-film", "-o", Dir.File("a.mkv"), Dir.File("clip.mp4")}),
                             std::vector<std::string>{"--add-to-film", "--track-codec", "aac", "-o",
                                                      Dir.File("b.mp4"), Dir.File("clip.mp4")}})
    {
        const TRunResult r = RunTool(Converter(), args);
        ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    }
    CheckCopy(Dir.File("clip.mp4"), Dir.File("a.mkv"), 0, "opus", "Headphones (binaural)",
              Shared->File("refclip"), false);
    CheckCopy(Dir.File("clip.mp4"), Dir.File("b.mp4"), 0, "aac", "", Shared->File("refclip"), true);
}

TEST_F(FilmProgram, BatchConvertsFilesWithoutVideoAsBefore)
{
    test::MakeToneSource(Dir.File("song.flac"), 2, "stereo", 44100, 1.0, {"-c:a", "flac"});
    const TRunResult r = RunTool(Converter(), {"--add-to-film", Dir.File("film.mkv"), Dir.File("song.flac")});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    EXPECT_TRUE(Has(r, "song.flac has no video stream: converted as without --add-to-film")) << Joined(r);
    EXPECT_TRUE(FileExists(Dir.File("film.headphones.mkv")));
    EXPECT_TRUE(FileExists(Dir.File("song_HP.flac")));
    EXPECT_TRUE(Has(r, " -> " + Dir.File("song_HP.flac"))) << Joined(r);
}

struct TRefusal
{
    const char* Name;
    std::vector<std::string> Args; // "@" before a name: in the test's folder
    int Status;
    const char* Message;
};

class FilmRefusals : public FilmProgram, public ::testing::WithParamInterface<TRefusal>
{
};

TEST_P(FilmRefusals, ClearMessageAndNothingWritten)
{
    const TRefusal& c = GetParam();
    test::MakeToneSource(Dir.File("sound.mka"), 6, "5.1", 48000, 1.0, {"-c:a", "ac3"});
    std::vector<std::string> args;
    for (const std::string& a : c.Args)
        args.push_back(!a.empty() && a[0] == '@' ? Dir.File(a.substr(1)) : a);
    auto before = FilesIn(Dir.Folder());
    std::sort(before.begin(), before.end());
    const TRunResult r = RunTool(Converter(), args);
    auto after = FilesIn(Dir.Folder());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(r.ExitCode, c.Status) << Joined(r);
    EXPECT_TRUE(Has(r, c.Message)) << Joined(r);
    EXPECT_EQ(after, before) << Joined(r);
}

INSTANTIATE_TEST_SUITE_P(
    Film, FilmRefusals,
    ::testing::Values(
        TRefusal{"no_video",
                 {"--add-to-film", "@sound.mka"},
                 1,
                 "has no video stream; a track is only added to a film"},
        TRefusal{"mp4_with_flac",
                 {"--add-to-film", "--film-format", "mp4", "--track-codec", "flac", "@film.mkv"},
                 2,
                 "An mp4 film copy takes an opus or aac track, not flac"},
        TRefusal{"output_type_disagrees",
                 {"--add-to-film", "-o", "@x.mp4", "--film-format", "mkv", "@film.mkv"},
                 2,
                 "does not match --film-format mkv"},
        TRefusal{"output_not_a_film",
                 {"--add-to-film", "-o", "@x.flac", "@film.mkv"},
                 2,
                 "names a .mkv or .mp4 file"},
        TRefusal{"stream_missing",
                 {"--add-to-film", "--audio-stream", "2", "@film.mkv"},
                 1,
                 "audio stream 2 does not exist"},
        TRefusal{"bad_stream_number",
                 {"--audio-stream", "-1", "@film.mkv"},
                 2,
                 "--audio-stream takes a stream number"},
        TRefusal{"bad_format",
                 {"--add-to-film", "--film-format", "avi", "@film.mkv"},
                 2,
                 "--film-format takes mkv or mp4"},
        TRefusal{"title_alone", {"--track-title", "x", "@film.mkv"}, 2, "go with --add-to-film"}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(FilmProgram, FullDiskGivesAClearMessageAndNothing)
{
    // The output folder on a small file system: the conversion fits, the copy does not.
    const std::string small = Dir.File("small");
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const TRunResult r =
        RunTool(Converter(), {"--add-to-film", "-o", small + "/film.mkv", Dir.File("film.mkv")});
    const auto left = FilesIn(small + "/");
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(r.ExitCode, 1) << Joined(r);
    EXPECT_TRUE(Has(r, "Not enough free space in " + small + "/ for the film copy")) << Joined(r);
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(FilmProgram, UnitLeavesNothingWhenTheDiskFillsOrTheSourceVanishes)
{
    const std::string small = Dir.File("small");
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    FFmpegPath = FindFFmpeg();
    TFilmRequest request;
    request.Source = Dir.File("film.mkv");
    request.TrackWav = Shared->File("ref0.wav");
    request.Output = small + "/film.mkv";
    request.Options.TrackTitle = "t";
    // The free space check passed as if there were room: ffmpeg meets the full disk itself.
    request.FreeSpace = [](const std::string&) { return std::int64_t(1) << 40; };
    TFilmResult result = AddTrackToFilm(request);
    const auto left = FilesIn(small + "/");
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_FALSE(result.Made);
    // ffmpeg meets the full disk while writing packets (exit status 1) or only at the file's end
    // (where ffmpeg 5.1 still exits with 0): a failure either way.
    EXPECT_EQ(result.Error.rfind("The film copy failed: ffmpeg ", 0), 0u) << result.Error;
    EXPECT_NE(result.Error.find("No space left on device"), std::string::npos) << result.Error;
    EXPECT_TRUE(left.empty()) << left.front();

    // The source is gone when the copy starts.
    request.Output = Dir.File("copy.mkv");
    request.FreeSpace = nullptr;
    ::unlink(Dir.File("film.mkv").c_str());
    result = AddTrackToFilm(request);
    EXPECT_FALSE(result.Made);
    EXPECT_NE(result.Error.find("cannot be read (is it still there?)"), std::string::npos) << result.Error;
    EXPECT_FALSE(FileExists(Dir.File("copy.mkv")));
}

struct TTrackReading
{
    double Integrated = NAN, TruePeak = NAN;
};

// A figure after `key` up to `unit` on the same line.
double FigureAfter(const std::string& line, const std::string& key, const std::string& unit)
{
    const std::size_t at = line.find(key);
    double value = NAN;
    if (at != std::string::npos)
        TryStrToFloat(line.substr(at + key.size(), line.find(unit, at) - at - key.size()), value);
    return value;
}

// ffmpeg's ebur128 reading of one audio stream of a file, that stream decoded alone.
TTrackReading Ebur128(const std::string& path, int audioIndex)
{
    const TRunResult run = RunTool(FindFFmpeg(), {"-hide_banner", "-nostats", "-i", path, "-map",
                                                  "0:a:" + std::to_string(audioIndex), "-af",
                                                  "ebur128=peak=true", "-f", "null", "-"});
    TTrackReading r;
    bool summary = false;
    for (const std::string& line : run.Lines)
    {
        summary = summary || line.find("Summary:") != std::string::npos;
        if (summary && line.find("I:") != std::string::npos)
            r.Integrated = FigureAfter(line, "I:", "LUFS");
        if (summary && line.find("Peak:") != std::string::npos)
            r.TruePeak = FigureAfter(line, "Peak:", "dBFS");
    }
    return r;
}

// The highest absolute sample of both channels of one audio stream, decoded to 16 bits.
int SamplePeak(const std::string& path, int audioIndex, const std::string& raw)
{
    Tool({"-hide_banner", "-loglevel", "error", "-y", "-i", path, "-map", "0:a:" + std::to_string(audioIndex),
          "-f", "s16le", "-c:a", "pcm_s16le", raw});
    const std::vector<std::uint8_t> bytes = ReadBytes(raw);
    ::unlink(raw.c_str());
    int peak = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)))));
    return peak;
}

struct TFilmLevelCase
{
    const char* Name;
    const char* Codec;
    double TruePeakSlack; // a lossy track may overshoot the ceiling by what its encoder adds
    const char* Road;     // "" the streamed road, else the option of the stage-by-stage one
};

class FilmLevel : public FilmProgram, public ::testing::WithParamInterface<TFilmLevelCase>
{
};

// The new track gets the gain of the audio-only result: the loudness asked for, under the ceiling.
TEST_P(FilmLevel, LoudnessTargetHoldsForTheNewTrack)
{
    const TFilmLevelCase& c = GetParam();
    std::vector<std::string> args = {
        "--add-to-film",      "--track-codec",     c.Codec, "--loudness=-16", "-o",
        Dir.File("copy.mkv"), Dir.File("film.mkv")};
    if (*c.Road != '\0')
        args.insert(args.begin(), c.Road);
    const TRunResult r = RunTool(Converter(), Args(args));
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const int added = Probe(Dir.File("film.mkv")).AudioCount();
    const TTrackReading track = Ebur128(Dir.File("copy.mkv"), added);
    EXPECT_NEAR(track.Integrated, -16.0, 0.2) << Joined(r);
    EXPECT_LE(track.TruePeak, -1.0 + c.TruePeakSlack) << Joined(r);
    // The copied tracks keep their own level.
    EXPECT_NEAR(Ebur128(Dir.File("copy.mkv"), 0).Integrated, Ebur128(Dir.File("film.mkv"), 0).Integrated,
                0.05);
}

INSTANTIATE_TEST_SUITE_P(Film, FilmLevel,
                         ::testing::Values(TFilmLevelCase{"flac", "flac", 0.0, ""},
                                           TFilmLevelCase{"opus", "opus", 0.1, ""},
                                           TFilmLevelCase{"flac_staged", "flac", 0.0, "--described-road"}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(FilmProgram, PeakNormalisedTrackPeaksAsTheAudioOnlyResult)
{
    const TRunResult r = RunTool(Converter(), {"--add-to-film", "--track-codec", "flac", "-o",
                                               Dir.File("copy.mkv"), Dir.File("film.mkv")});
    ASSERT_EQ(r.ExitCode, 0) << Joined(r);
    const int added = Probe(Dir.File("film.mkv")).AudioCount();
    // Both results are dithered with keys of their own, so the highest sample may land one step
    // apart; a different gain moves it by thousands.
    EXPECT_NEAR(SamplePeak(Dir.File("copy.mkv"), added, Dir.File("new.raw")),
                SamplePeak(Shared->File("ref0.wav"), 0, Dir.File("ref.raw")), 1);
}

// Feeds the WAV file `wav` to `feed` as a conversion's second pass would: its 44-byte header with
// the frame count, then its samples in blocks. "" and the part file, or the error.
std::string FeedWav(TFilmTrackFeed& feed, const std::string& wav, std::string& error)
{
    const std::vector<std::uint8_t> bytes = test::ReadBytes(wav);
    const std::int64_t frames = static_cast<std::int64_t>(bytes.size() - 44) / 4;
    error = feed.Begin(48000, frames, nullptr);
    bool fed = error.empty();
    for (std::size_t at = 0; fed && at < bytes.size(); at += 65536)
        fed = feed.Write(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
    return feed.Finish(fed, error);
}

TEST_F(FilmProgram, FedCopyLeavesNothingWhenTheDiskFillsOrTheSourceVanishes)
{
    const std::string small = Dir.File("small");
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    FFmpegPath = FindFFmpeg();
    TFilmRequest request;
    request.Source = Dir.File("film.mkv");
    request.Output = small + "/film.mkv";
    request.Options.TrackTitle = "t";
    request.FreeSpace = [](const std::string&) { return std::int64_t(1) << 40; };
    std::string error;
    std::string part;
    {
        TFilmTrackFeed feed(request);
        part = FeedWav(feed, Shared->File("ref0.wav"), error);
    }
    const auto left = FilesIn(small + "/");
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(part, "");
    EXPECT_EQ(error.rfind("The film copy failed: ffmpeg ", 0), 0u) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(left.empty()) << left.front();

    // The source is gone when the copy would start.
    request.Output = Dir.File("copy.mkv");
    request.FreeSpace = nullptr;
    ::unlink(Dir.File("film.mkv").c_str());
    TFilmTrackFeed feed(request);
    EXPECT_EQ(FeedWav(feed, Shared->File("ref0.wav"), error), "");
    EXPECT_NE(error.find("cannot be read (is it still there?)"), std::string::npos) << error;
    EXPECT_FALSE(FileExists(Dir.File("copy.mkv")));
    for (const std::string& name : FilesIn(Dir.Folder()))
        EXPECT_NE(name.rfind(".copy", 0), 0u) << name; // no part file of the copy
}

} // namespace
} // namespace sonvexa
