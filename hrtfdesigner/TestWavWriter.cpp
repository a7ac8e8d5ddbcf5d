/*
 * Turns the raw interleaved stereo 32-bit float file into a 16-bit PCM stereo WAV and starts
 * paplay on it. FloatsToWav opens both files through WithRetry, which retries only on EFileError
 * and pauses as TTimingPolicy says. It then makes two passes over the raw data: ReadPeak finds the
 * largest magnitude, and WriteSamples writes every sample scaled to that peak, dithered and
 * clamped. PlayWav looks up paplay on PATH and starts it detached, answering with an empty string
 * or a message for the user.
 */
#include "hrtfdesigner/TestWavWriter.h"

#include "platform/Process.h"
#include "platform/Random.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonvexa
{
namespace
{

// Read buffer in bytes: 1024 frames of two 4-byte floats; the output buffer is half as large
// because each float becomes a 2-byte sample.
constexpr std::size_t BlockBytes = 8192;

// An injected Sleep replaces the real wait, so callers can run the retries without waiting.
void Pause(const TTimingPolicy& timing)
{
    if (timing.Sleep)
        timing.Sleep(timing.RetryPauseMs);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.RetryPauseMs));
}

// Pauses only between attempts, never after the last, and returns nullopt without trying when
// RetryCount is 0 or less. With TestWavTiming there are 12 attempts and 11 pauses, so up to 110 s
// before giving up.
template <typename Make> std::optional<TFileStream> WithRetry(const TTimingPolicy& timing, Make make)
{
    for (int attempt = 0; attempt < timing.RetryCount; ++attempt)
    {
        try
        {
            return make();
        }
        catch (const EFileError&)
        {
            // Any error counts as a failed attempt; the file may be busy for a moment.
        }
        if (attempt + 1 < timing.RetryCount)
            Pause(timing);
    }
    return std::nullopt;
}

// Low byte first, as the WAV format requires on any host.
void Put16(unsigned char* at, std::uint16_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// Builds the bits in little-endian order whatever the host's order, then copies them into a float
// with memcpy.
float LittleEndianFloat(const unsigned char* at)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                               (static_cast<std::uint32_t>(at[2]) << 16) |
                               (static_cast<std::uint32_t>(at[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// First pass: the highest and the lowest sample of both channels in `frames` frames from `start`,
// turned into the peak (1.0 for a silent or empty signal).
float ReadPeak(TFileStream& raw, std::int64_t start, std::int64_t frames)
{
    std::vector<unsigned char> in(BlockBytes);
    // Start at the float extremes so the first sample read replaces both.
    float highest = -3.4e38f;
    float lowest = 3.4e38f;
    raw.Seek(start);
    // 8 bytes per frame: two channels of 4 bytes.
    std::int64_t left = frames * 8;
    while (left > 0)
    {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, BlockBytes));
        const std::size_t got = raw.Read(in.data(), want);
        if (got == 0)
            break;
        // Only whole 4-byte samples are compared.
        for (std::size_t at = 0; at + 4 <= got; at += 4)
        {
            const float x = LittleEndianFloat(&in[at]);
            if (x > highest)
                highest = x;
            if (x < lowest)
                lowest = x;
        }
        left -= static_cast<std::int64_t>(got);
    }
    // The peak is the larger magnitude: highest 0.3 and lowest -0.5 give 0.5. A silent signal
    // gives 0, which becomes 1.0 so the scale stays finite.
    const float peak = std::fabs(lowest) > highest ? std::fabs(lowest) : highest;
    return peak < 1e-40f ? 1.0f : peak;
}

float ScaleFor(float peak, float level)
{
    // A peak of 0.5 with level 0.5 gives 65534 * 0.5 = 32767. A peak of 1e-39 passes the 1e-40
    // test, but 32767 / 1e-39 overflows to infinity and the scale becomes 0.
    float scale = 32767.0f / peak;
    if (!std::isfinite(scale)) // the division overflowed: nothing sensible to scale by
        scale = 0.0f;
    return scale * level;
}

void WriteHeader(TFileStream& wav, int sampleRate, std::int64_t frames)
{
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    // RIFF size is 36 plus the data bytes, 4 per frame. After it come PCM format 1, 2 channels, a
    // byte rate of rate * 4, a block align of 4 and 16 bits per sample.
    Put32(header + 4, static_cast<std::uint32_t>(36 + 4 * frames));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, 2);
    Put32(header + 24, static_cast<std::uint32_t>(sampleRate));
    Put32(header + 28, static_cast<std::uint32_t>(sampleRate) * 4u);
    Put16(header + 32, 4);
    Put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, static_cast<std::uint32_t>(4 * frames));
    wav.Write(header, sizeof header);
}

// One sample: scaled, dithered by +-1/3 of a step, clamped, rounded ties to even.
std::int16_t DitheredSample(float x, float scale, TRandomStream& random)
{
    float v = static_cast<float>(random.Next() - 0.5) * 0.6666667f + x * scale;
    // NaN fails both clamps below, so it is zeroed first. The range is kept symmetric at ±32767.
    if (std::isnan(v))
        v = 0.0f;
    if (v > 32767.0f)
        v = 32767.0f;
    if (v < -32767.0f)
        v = -32767.0f;
    return static_cast<std::int16_t>(std::nearbyint(v));
}

// Second pass: the complete frames of `frames` from the raw file's current position.
void WriteSamples(TFileStream& raw, TFileStream& wav, std::int64_t frames, float scale)
{
    TRandomStream random;
    std::vector<unsigned char> in(BlockBytes);
    std::vector<unsigned char> out(BlockBytes / 2);
    std::int64_t left = frames * 8;
    while (left > 0)
    {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, BlockBytes));
        const std::size_t got = raw.Read(in.data(), want);
        // Only whole frames are converted; the loop stops when a read yields no complete frame.
        const std::size_t complete = got / 8;
        if (complete == 0)
            break;
        for (std::size_t i = 0; i < complete * 2; ++i)
        {
            const std::int16_t sample = DitheredSample(LittleEndianFloat(&in[4 * i]), scale, random);
            // The cast keeps the two's-complement bits, which Put16 writes low byte first.
            Put16(&out[2 * i], static_cast<std::uint16_t>(sample));
        }
        wav.Write(out.data(), complete * 4);
        left -= static_cast<std::int64_t>(complete * 8);
    }
}

} // namespace

TTimingPolicy TestWavTiming()
{
    TTimingPolicy timing;
    timing.RetryCount = 12;
    timing.RetryPauseMs = 10000;
    return timing;
}

std::optional<TFileStream> OpenForReading(const std::string& fileName, const TTimingPolicy& timing)
{
    return WithRetry(timing, [&] { return TFileStream::OpenRead(fileName); });
}

std::optional<TFileStream> CreateForWriting(const std::string& fileName, const TTimingPolicy& timing)
{
    return WithRetry(timing, [&] { return TFileStream::Create(fileName); });
}

bool FloatsToWav(const std::string& rawName, const std::string& wavName, int sampleRate, int skip,
                 float level, const TTimingPolicy& timing)
{
    std::optional<TFileStream> raw = OpenForReading(rawName, timing);
    if (!raw)
        return false;
    // `skip` is a byte offset, and negative values count as 0. For a 1000-byte file with skip 4,
    // 996 bytes remain, giving 124 frames; the last 4 bytes are not used.
    const std::int64_t start = skip < 0 ? 0 : skip;
    const std::int64_t available = raw->Size() - start;
    const std::int64_t frames = available > 0 ? available / 8 : 0;
    // The header holds 36 + 4 * frames in 32 bits: a longer signal cannot be a valid WAV.
    if (36 + 4 * frames > 0xffffffffLL)
        throw std::length_error("The test signal is too long for a WAV file");
    // The WAV is created only after the length check, so a signal too long for a WAV creates no
    // output file.
    std::optional<TFileStream> wav = CreateForWriting(wavName, timing);
    if (!wav)
        return false;

    const float scale = ScaleFor(ReadPeak(*raw, start, frames), level);
    // ReadPeak has read through the data, so the second pass seeks back to `start`.
    raw->Seek(start);
    WriteHeader(*wav, sampleRate, frames);
    WriteSamples(*raw, *wav, frames, scale);
    raw->Close();
    wav->Close();
    return true;
}

// Splits PATH at ':' and returns the first entry's "paplay" that is a regular file executable by
// this process. Answers an empty string when PATH is unset or nothing matches.
std::string FindPaplay()
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    const std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size())
    {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry would mean the current directory: never start a player from there.
        if (!dir.empty())
        {
            if (dir.back() != '/')
                dir += '/';
            const std::string candidate = dir + "paplay";
            struct stat info
            {
            };
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        // At the last entry `end` equals the size, so `start` passes it and the loop ends. A
        // trailing ':' yields one empty entry, which is skipped.
        start = end + 1;
    }
    return std::string();
}

// Answers an empty string once the player has started, without waiting for it; otherwise it
// answers the message to show.
std::string PlayWav(const std::string& fileName)
{
    const std::string player = FindPaplay();
    if (player.empty())
        return "paplay was not found on the search path (PATH), so the test sound cannot be played. "
               "Install the package pulseaudio-utils.";
    try
    {
        StartDetached(player, {fileName});
    }
    catch (const EProcessError& e)
    {
        return std::string("EProcessError error raised, with message : ") + e.what();
    }
    catch (const std::exception& e)
    {
        return std::string("Exception error raised, with message : ") + e.what();
    }
    return std::string();
}

} // namespace sonvexa
