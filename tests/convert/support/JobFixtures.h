// Shared help for the engine's tests: a scratch directory, fixtures made with ffmpeg at test time,
// crafted float WAV headers, readers for the files a job writes, and a job host whose pauses are
// recorded instead of slept.
#pragma once

#include "convert/ConversionJob.h"
#include "convert/SimpleJobHost.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sonvexa::test
{

// A fresh directory, removed with everything in it at the end.
class TScratchDir
{
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::string& Folder() const { return Dir; } // with a trailing '/'
    std::string File(const std::string& name) const { return Dir + name; }

private:
    std::string Dir;
};

// The temporary directory the jobs of this test program use (TEMP points there), and the names
// still in it: after every job it must be empty again.
std::string JobTempDir();
std::vector<std::string> FilesIn(const std::string& dir);

struct TRunResult
{
    int ExitCode = -1;
    std::vector<std::string> Lines;
};
// Runs a program with arguments to its end (no shell).
TRunResult RunTool(const std::string& executable, const std::vector<std::string>& args);
std::string FFprobePath(); // "" when there is none

// A source of `seconds` made by ffmpeg from per-channel expressions ("0.1|0.2|sin(...)"), with the
// layout given ("stereo", "5.1", "2.1", ...), written with the codec options `codecArgs`.
void MakeSource(const std::string& path, const std::string& expressions, const std::string& layout, int rate,
                double seconds, const std::vector<std::string>& codecArgs = {"-c:a", "pcm_s16le"});
// A tone on every channel (a different frequency per channel) for `channels` in `layout`.
void MakeToneSource(const std::string& path, int channels, const std::string& layout, int rate,
                    double seconds, const std::vector<std::string>& codecArgs = {"-c:a", "pcm_s16le"});

// ffprobe's view of the first audio stream and the format tags: keys like "sample_rate",
// "channels", "codec_name", "duration_ts", "TAG:title" (tag keys lower-cased).
std::map<std::string, std::string> ProbeWithFFprobe(const std::string& path);

// Bytes of a RIFF/WAVE file put together chunk by chunk, for header cases real files never show.
class TWavBuilder
{
public:
    TWavBuilder& Chunk(const std::string& id, const std::vector<std::uint8_t>& body, bool pad = true);
    // A raw chunk header with any size field (for lying sizes).
    TWavBuilder& ChunkHeader(const std::string& id, std::uint32_t size);
    TWavBuilder& Fmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     std::uint16_t formatTag = 3, std::uint32_t size = 16, std::uint16_t subFormat = 3);
    TWavBuilder& Fact(std::uint32_t frames);
    TWavBuilder& Data(const std::vector<float>& samples);
    std::vector<std::uint8_t> Bytes() const; // "RIFF", size, "WAVE", then the chunks
    void Write(const std::string& path, std::size_t truncateTo = SIZE_MAX) const;

private:
    std::vector<std::uint8_t> Body;
};

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// 32-bit floats of a file from byte `offset` to its end.
std::vector<float> ReadFloats(const std::string& path, std::int64_t offset);

// The 16-bit stereo WAV a job writes (44-byte header), decoded.
struct TWav16
{
    bool Valid = false;
    int Channels = 0;
    int Rate = 0;
    int Bits = 0;
    std::uint32_t DataSize = 0;
    std::vector<std::int16_t> Samples;
    std::size_t Frames() const
    {
        return Channels > 0 ? Samples.size() / static_cast<std::size_t>(Channels) : 0;
    }
};
TWav16 ReadWav16(const std::string& path);

// A job host for tests: few retries, and every pause recorded instead of slept.
class TTestHost : public TSimpleJobHost
{
public:
    explicit TTestHost(int retries = 3);
    std::vector<int> Pauses() const;
    void ClearPauses();
    // Free space the decoding stage sees, in bytes (default: plenty).
    std::atomic<std::int64_t> FreeBytes{std::int64_t(1) << 50};
    // How the jobs of this host ended, in the order they ended (main thread).
    void JobFinished(const TJobOutcome& outcome) override { Ended.push_back(outcome); }
    const std::vector<TJobOutcome>& Outcomes() const { return Ended; }

private:
    mutable std::mutex Lock;
    std::vector<int> Recorded;
    std::vector<TJobOutcome> Ended;
};

// Makes `job` fail for real before a test's step: it waits for `missing`, a file that never comes
// (code 2), and the pauses of that wait are forgotten. Returns the job's code.
std::int32_t FailByWaiting(TConversionJob& job, TTestHost& host, const std::string& missing);

THrtfSet DefaultHRTF();
// Settings of a started job: `set`, the tags and quality, the WAV flag, no forced rate, and the
// program's current SOFA settings (tests set CurrentSofaFile).
// `streamed` picks the road (the program's default is the streamed one).
TJobSettings SettingsFor(const THrtfSet& set, Mp3TagRecord tags, std::string quality, bool deleteWav,
                         bool streamed = true);
Mp3TagRecord TagsFor(int channels, int lfe, int rate);
// Settings of a job whose stages a test runs one by one (the stage-by-stage road), with the
// program's current SOFA settings.
TJobSettings StageSettings(const THrtfSet& set, bool forceRate44100, bool deleteWav, Mp3TagRecord tags,
                           std::string quality);

} // namespace sonvexa::test
