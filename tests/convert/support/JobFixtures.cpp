/*
 * Supports the conversion tests with the files and processes they need. Before any test, a global
 * environment makes a private directory and points TEMP at it, and each TScratchDir makes and
 * later removes its own directory. MakeSource and MakeToneSource run ffmpeg to write tone files,
 * and ProbeWithFFprobe reads facts back from such files. TWavBuilder assembles hand-made RIFF
 * files chunk by chunk, and ReadWav16 reads a job's 16-bit result. TTestHost records pauses
 * instead of sleeping. SettingsFor reads the shared globals (FFmpegPath, the SOFA fields) when it
 * is called, so those must be set beforehand.
 */
#include "convert/support/JobFixtures.h"

#include "commands/ProcessRunners.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sonvexa::test
{
namespace
{
// mkdtemp fills in the trailing X's of tmpl in place, so tmpl becomes the created directory's
// name. The added slash lets callers append file names directly.
std::string MakeScratch(const char* pattern)
{
    std::string tmpl = std::string("/tmp/") + pattern;
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return tmpl + "/";
}

// A function-local static is built on first use, so the environment and JobTempDir share one
// string however the translation units are initialized.
std::string& JobTempStorage()
{
    static std::string dir;
    return dir;
}

// Points TEMP at a private directory for the jobs and finds ffmpeg beside the test program.
class TEngineEnvironment : public ::testing::Environment
{
public:
    // Runs once before the first test. TEMP is overwritten (the final 1), so temporaries from jobs
    // land here, and the wide-source fixture checks after each test that the directory is empty
    // again.
    void SetUp() override
    {
        JobTempStorage() = MakeScratch("sonvexa-jobtemp-XXXXXX");
        ::setenv("TEMP", JobTempStorage().c_str(), 1);
        FFmpegPath = FindFFmpeg();
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing at the end of the run.
        std::filesystem::remove_all(JobTempStorage(), ignored);
    }
};

// The comma expression registers the environment during static initialization; gtest takes
// ownership of the pointer.
const bool environmentAdded = (::testing::AddGlobalTestEnvironment(new TEngineEnvironment), true);

// Little-endian, as RIFF fields are. PutU32 writes the low half first for the same reason.
void PutU16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    PutU16(b, v & 0xffff);
    PutU16(b, v >> 16);
}
std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t GetU16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
} // namespace

TScratchDir::TScratchDir() : Dir(MakeScratch("sonvexa-test-XXXXXX")) {}

TScratchDir::~TScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

std::string JobTempDir()
{
    return JobTempStorage();
}

// The error_code overload turns a missing or unreadable directory into an empty list instead of an
// exception. Names come back unsorted.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    return names;
}

TRunResult RunTool(const std::string& executable, const std::vector<std::string>& args)
{
    TProcess process;
    process.Executable = executable;
    process.Parameters = args;
    TRunResult result;
    // Output is collected before waiting for the exit code.
    result.Lines = RunCollectOutput(process, false);
    result.ExitCode = process.WaitOnExit();
    return result;
}

std::string FFprobePath()
{
    // Returns empty when neither path exists, and ProbeWithFFprobe then answers with an empty map.
    for (const char* candidate : {"/usr/bin/ffprobe", "/usr/local/bin/ffprobe"})
        if (FileExists(candidate))
            return candidate;
    return std::string();
}

void MakeSource(const std::string& path, const std::string& expressions, const std::string& layout, int rate,
                double seconds, const std::vector<std::string>& codecArgs)
{
    // With layout "7.1" and rate 48000, the input reads
    // "aevalsrc=<expressions>:c=7.1:s=48000:d=<seconds>". Codec arguments go after the input and
    // before the path, so they apply to the output.
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "aevalsrc=" + expressions + ":c=" + layout +
                                         ":s=" + std::to_string(rate) + ":d=" + FloatToStrG(seconds)};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back(path);
    const TRunResult run = RunTool(FindFFmpeg(), args);
    // A zero exit code alone is not trusted; the file must also exist. Otherwise the throw carries
    // ffmpeg's lines.
    if (run.ExitCode != 0 || !FileExists(path))
    {
        std::string text;
        for (const std::string& line : run.Lines)
            text += line + "\n";
        throw std::runtime_error("ffmpeg could not make " + path + ":\n" + text);
    }
}

void MakeToneSource(const std::string& path, int channels, const std::string& layout, int rate,
                    double seconds, const std::vector<std::string>& codecArgs)
{
    std::string expressions;
    for (int c = 0; c < channels; ++c)
    {
        if (c > 0)
            expressions += "|";
        // Channel c gets 220*(c+1) Hz, so three channels give 220, 440 and 660 Hz, each at
        // amplitude 0.3.
        expressions += "0.3*sin(2*PI*" + std::to_string(220 * (c + 1)) + "*t)";
    }
    MakeSource(path, expressions, layout, rate, seconds, codecArgs);
}

std::map<std::string, std::string> ProbeWithFFprobe(const std::string& path)
{
    std::map<std::string, std::string> facts;
    const std::string probe = FFprobePath();
    if (probe.empty())
        return facts;
    const TRunResult run =
        RunTool(probe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=codec_name,sample_rate,channels,duration_ts,duration:stream_tags:format_tags",
                        "-of", "default=noprint_wrappers=1", path});
    for (const std::string& line : run.Lines)
    {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // rfind at position 0 tests for the prefix. Tag names are lowercased so lookups do not
        // depend on the case stored in the file.
        if (key.rfind("TAG:", 0) == 0)
            key = "TAG:" + LowerAscii(key.substr(4));
        // Format tags come after stream tags; either kind counts, the first one seen wins.
        facts.emplace(key, line.substr(eq + 1));
    }
    return facts;
}

// ------------------------------------------------------------------------------------------------

TWavBuilder& TWavBuilder::Chunk(const std::string& id, const std::vector<std::uint8_t>& body, bool pad)
{
    // Exactly the first four characters of id are written. When pad is set, an odd body gets one
    // zero byte that the size field does not count.
    Body.insert(Body.end(), id.begin(), id.begin() + 4);
    PutU32(Body, static_cast<std::uint32_t>(body.size()));
    Body.insert(Body.end(), body.begin(), body.end());
    if (pad && (body.size() & 1) != 0)
        Body.push_back(0);
    return *this;
}

// Writes only the id and a declared size, so a test can claim a size that differs from the bytes
// that follow.
TWavBuilder& TWavBuilder::ChunkHeader(const std::string& id, std::uint32_t size)
{
    Body.insert(Body.end(), id.begin(), id.begin() + 4);
    PutU32(Body, size);
    return *this;
}

TWavBuilder& TWavBuilder::Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                              std::uint16_t formatTag, std::uint32_t size, std::uint16_t subFormat)
{
    std::vector<std::uint8_t> b;
    // For 2 channels of 16 bits, align is 4 and the byte rate at 48000 Hz is 192000.
    const std::uint32_t align = channels * (bits / 8u);
    PutU16(b, formatTag);
    PutU16(b, channels);
    PutU32(b, rate);
    PutU32(b, rate * align);
    PutU16(b, align);
    PutU16(b, bits);
    // size chooses the layout. 16 is the plain form. Above 16, a cbSize of size-18 is added. At 40
    // or more, the extensible fields follow. Any remainder up to size is zero-filled.
    if (size > 16)
    {
        PutU16(b, size - 18); // extension size
        if (size >= 40)
        {
            // Valid bits, channel mask, then the sub-format GUID whose first two bytes are the tag.
            PutU16(b, bits);
            PutU32(b, 0);
            PutU16(b, subFormat);
            b.insert(b.end(),
                     {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
        }
        while (b.size() < size)
            b.push_back(0);
    }
    return Chunk("fmt ", b);
}

TWavBuilder& TWavBuilder::Fact(std::uint32_t frames)
{
    std::vector<std::uint8_t> b;
    PutU32(b, frames);
    return Chunk("fact", b);
}

TWavBuilder& TWavBuilder::Data(const std::vector<float>& samples)
{
    // The floats are copied raw, four bytes each, in the host's byte order.
    std::vector<std::uint8_t> b(samples.size() * 4);
    if (!samples.empty())
        std::memcpy(b.data(), samples.data(), b.size());
    return Chunk("data", b);
}

std::vector<std::uint8_t> TWavBuilder::Bytes() const
{
    std::vector<std::uint8_t> all = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" plus every chunk, not the eight header bytes before it.
    PutU32(all, static_cast<std::uint32_t>(Body.size() + 4));
    all.insert(all.end(), {'W', 'A', 'V', 'E'});
    all.insert(all.end(), Body.begin(), Body.end());
    return all;
}

void TWavBuilder::Write(const std::string& path, std::size_t truncateTo) const
{
    std::vector<std::uint8_t> all = Bytes();
    // A truncateTo at or beyond the file size leaves the file whole.
    if (truncateTo < all.size())
        all.resize(truncateTo);
    WriteBytes(path, all);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An offset past the end yields no samples. Trailing bytes that do not fill a float are dropped:
// 10 bytes from offset 0 give 2 floats.
std::vector<float> ReadFloats(const std::string& path, std::int64_t offset)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    std::vector<float> samples;
    if (offset < 0 || static_cast<std::size_t>(offset) > bytes.size())
        return samples;
    samples.resize((bytes.size() - static_cast<std::size_t>(offset)) / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + offset, samples.size() * 4);
    return samples;
}

TWav16 ReadWav16(const std::string& path)
{
    TWav16 wav;
    const std::vector<std::uint8_t> b = ReadBytes(path);
    // Only the canonical 44-byte header is accepted: fmt at 12 with a 16-byte body and data at 36.
    // Any other file returns with Valid false and the fields unset.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0 ||
        std::memcmp(b.data() + 12, "fmt ", 4) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0)
        return wav;
    wav.Channels = GetU16(b, 22);
    wav.Rate = static_cast<int>(GetU32(b, 24));
    wav.Bits = GetU16(b, 34);
    wav.DataSize = GetU32(b, 40);
    // Samples are taken from every byte after the header as 16-bit values, whatever DataSize says.
    wav.Samples.resize((b.size() - 44) / 2);
    if (!wav.Samples.empty())
        std::memcpy(wav.Samples.data(), b.data() + 44, wav.Samples.size() * 2);
    // For DataSize 192000, Valid needs a RIFF size of 192036 and a file of 192044 bytes.
    wav.Valid = GetU32(b, 4) == wav.DataSize + 36 && wav.DataSize == b.size() - 44;
    return wav;
}

// ------------------------------------------------------------------------------------------------

TTestHost::TTestHost(int retries)
{
    Timing.RetryCount = retries;
    // Sleep records the milliseconds instead of waiting. Recorded is guarded by Lock here and in
    // Pauses and ClearPauses. The callbacks capture this, so they must not run after the host is
    // destroyed.
    Timing.Sleep = [this](int ms)
    {
        std::lock_guard<std::mutex> lock(Lock);
        Recorded.push_back(ms);
    };
    Timing.FreeSpace = [this](const std::string&) { return FreeBytes.load(); };
}

std::vector<int> TTestHost::Pauses() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Recorded;
}

std::int32_t FailByWaiting(TConversionJob& job, TTestHost& host, const std::string& missing)
{
    // Pauses recorded during this wait are cleared before the error code is returned, so later
    // checks of Pauses see only what follows.
    job.WaitForFile(missing);
    host.ClearPauses();
    return job.ErrorCode();
}

void TTestHost::ClearPauses()
{
    std::lock_guard<std::mutex> lock(Lock);
    Recorded.clear();
}

TJobSettings SettingsFor(const THrtfSet& set, Mp3TagRecord tags, std::string quality, bool deleteWav,
                         bool streamed)
{
    // The globals are read at call time, so CurrentSofaFile must be set first, as the wide-source
    // fixture's SetUp does.
    TJobSettings settings(set);
    settings.StreamedRoad = streamed;
    settings.FFmpegPath = FFmpegPath; // the fault tests put a stand-in there
    settings.Tags = std::move(tags);
    settings.Quality = std::move(quality);
    settings.DeleteWavAfterEncoding = deleteWav;
    settings.SofaFile = CurrentSofaFile;
    settings.SofaRadius = CurrentSofaRadius;
    settings.SofaType = CurrentSofaType;
    return settings;
}

TJobSettings StageSettings(const THrtfSet& set, bool forceRate44100, bool deleteWav, Mp3TagRecord tags,
                           std::string quality)
{
    // Unlike SettingsFor, the arguments come in a different order, streamed is always false, and
    // ForceRate44100 is set on top.
    TJobSettings settings = SettingsFor(set, std::move(tags), std::move(quality), deleteWav, false);
    settings.ForceRate44100 = forceRate44100;
    return settings;
}

THrtfSet DefaultHRTF()
{
    return THrtfSet::CreateFromFile("");
}

Mp3TagRecord TagsFor(int channels, int lfe, int rate)
{
    Mp3TagRecord tags;
    tags.Channels = channels;
    tags.LFE = lfe;
    tags.SampleRate = rate;
    return tags;
}

} // namespace sonvexa::test
