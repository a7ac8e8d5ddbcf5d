// The stage-by-stage source: decoding to a float WAV, reading its header, expanding 3 to 5
// channels to 5.1 or the sofalizer, then the finished float WAV read back through the renderer
// into the spool. Every ffmpeg run goes through the job's runner; the command lines are built by
// pure functions so they can be checked on their own.
#include "convert/ConversionJob.h"
#include "convert/WideRender.h"

#include "convert/Level.h"
#include "convert/Render.h"
#include "convert/Spool.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonvexa
{

// ------------------------------------------------------------------------------------------------
// Command lines

std::string ChooseRateText(std::int32_t sampleRate, bool forceRate44100, const std::string& outputName)
{
    std::string rate = "44100";
    if (!forceRate44100)
        for (std::int32_t family48 : {48000, 96000, 144000, 192000, 240000, 288000})
            if (sampleRate == family48)
                rate = "48000";
    // opus knows no 44100 Hz: anything that is not 44100 already goes to 48000, forced or not.
    if (sampleRate != 44100 && SameTextAscii(ExtractFileExt(outputName), ".opus"))
        rate = "48000";
    return rate;
}

std::vector<std::string> DecodeArguments(const std::string& sourceName, const std::string& tempName,
                                         const std::string& rateText, int audioStream)
{
    std::vector<std::string> args = {"-analyzeduration", "400M", "-probesize", "400M", "-y", "-i",
                                     sourceName};
    if (audioStream >= 0)
        args.insert(args.end(), {"-map", "0:a:" + std::to_string(audioStream)});
    args.insert(args.end(), {"-acodec", "pcm_f32le", "-ar", rateText, tempName});
    return args;
}

std::string PanFilterFor(int channels, int lfe)
{
    const bool hasLfe = lfe == 1;
    switch (channels)
    {
    case 3:
        return hasLfe ? "pan=5.1|c0=c0|c1=c1|c3=c2"  // 2.1
                      : "pan=5.1|c0=c0|c1=c1|c2=c2"; // 3.0
    case 4:
        return hasLfe ? "pan=5.1|c0=c0|c1=c1|c2=c2|c3=c3"  // 3.1
                      : "pan=5.1|c0=c0|c1=c1|c4=c2|c5=c3"; // 4.0, quad
    case 5:
        return hasLfe ? std::string()                            // 4.1: no mapping is defined
                      : "pan=5.1|c0=c0|c1=c1|c2=c2|c4=c3|c5=c4"; // 5.0
    default:
        return std::string();
    }
}

std::vector<std::string> ExpandArguments(const std::string& tempName, const std::string& panFilter,
                                         const std::string& expName)
{
    return {"-analyzeduration", "400M",    "-probesize", "400M", "-y",      "-i",
            tempName,           "-acodec", "pcm_f32le",  "-af",  panFilter, expName};
}

namespace
{
std::string EscapeChars(const std::string& text, const char* special)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
    {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (blank || (c != '\0' && std::strchr(special, c) != nullptr))
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace

std::string EscapeFilterOptionValue(const std::string& text)
{
    return EscapeChars(text, "\\':");
}

std::string EscapeFilterGraphText(const std::string& text)
{
    return EscapeChars(text, "\\'[],;");
}

std::string SofalizerFilter(const std::string& sofaPath, const std::string& sofaRadius,
                            const std::string& sofaType)
{
    // Only a number ever reaches the radius, and only one of the two words the type: neither can
    // add options or filters to the graph.
    double radius = 1.0;
    std::string radiusText = "1";
    if (TryStrToFloat(sofaRadius, radius))
        radiusText = FloatToStrG(radius);
    const std::string type = SameTextAscii(sofaType, "time") ? "time" : "freq";
    return "sofalizer=sofa=" + EscapeFilterGraphText(EscapeFilterOptionValue(sofaPath)) +
           ":gain=-12.0412:radius=" + radiusText + ":type=" + type;
}

std::vector<std::string> SofalizeArguments(const std::string& tempName, const std::string& rateText,
                                           const std::string& filter, const std::string& sofaName)
{
    return {"-analyzeduration", "400M",    "-probesize", "400M", "-y",   "-i",    tempName, "-ar",
            rateText,           "-acodec", "pcm_f32le",  "-af",  filter, sofaName};
}

// ------------------------------------------------------------------------------------------------
// Float WAV header

namespace
{
bool ReadExact(TFileStream& stream, void* buffer, std::size_t count)
{
    return stream.Read(buffer, count) == count;
}

bool ReadU16(TFileStream& stream, std::uint16_t& value)
{
    unsigned char b[2];
    if (!ReadExact(stream, b, 2))
        return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ReadU32(TFileStream& stream, std::uint32_t& value)
{
    unsigned char b[4];
    if (!ReadExact(stream, b, 4))
        return false;
    value = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

// Walks chunks from the current position until `id`: each pass skips the previous chunk's rest
// (`size`, raised to even) and reads an identifier and a size. Sizes are unsigned 32-bit and
// positions 64-bit, so a crafted size can only move past the end, where the next read fails.
bool FindChunk(TFileStream& stream, const char* id, std::uint64_t size, std::uint32_t& chunkSize)
{
    const std::int64_t fileSize = stream.Size();
    for (;;)
    {
        size = (size + 1) & ~static_cast<std::uint64_t>(1);
        const std::uint64_t next = static_cast<std::uint64_t>(stream.Position()) + size;
        if (fileSize >= 0 && next + 8 > static_cast<std::uint64_t>(fileSize))
            return false;
        stream.Seek(static_cast<std::int64_t>(next));
        char got[4];
        if (!ReadExact(stream, got, 4) || !ReadU32(stream, chunkSize))
            return false;
        if (std::memcmp(got, id, 4) == 0)
            return true;
        size = chunkSize;
    }
}
} // namespace

namespace
{
constexpr std::uint16_t WaveFormatIeeeFloat = 3;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
// The fixed last 14 bytes of every KSDATAFORMAT_SUBTYPE_* GUID; the first two are the format tag.
constexpr unsigned char KsDataFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
} // namespace

namespace
{
// What the "fmt " chunk tells; the stream is left at the chunk's end.
struct TFormatFields
{
    std::uint16_t SampleFormat = 0; // the sub-format's tag for an extensible header
    std::uint16_t BlockAlign = 0;
    std::uint16_t Bits = 0;
};

bool ReadFormatChunk(TFileStream& stream, std::uint32_t size, TWavHeaderInfo& info, TFormatFields& fields)
{
    const std::int64_t chunkEnd = stream.Position() + static_cast<std::int64_t>(size);
    std::uint16_t formatTag = 0, channels = 0, extension = 0;
    std::uint32_t rate = 0, byteRate = 0;
    if (!ReadU16(stream, formatTag) || !ReadU16(stream, channels))
        return false;
    info.Channels = channels;
    if (!ReadU32(stream, rate))
        return false;
    info.Rate = static_cast<std::int32_t>(rate);
    if (!ReadU32(stream, byteRate) || !ReadU16(stream, fields.BlockAlign) || !ReadU16(stream, fields.Bits))
        return false;
    if (size != 16 && !ReadU16(stream, extension))
        return false;
    // An extensible header names the real format in its sub-format; only IEEE float counts.
    fields.SampleFormat = formatTag;
    if (formatTag == WaveFormatExtensible)
    {
        std::uint16_t validBits = 0;
        std::uint32_t channelMask = 0;
        unsigned char guid[16];
        if (size < 40 || extension < 22 || !ReadU16(stream, validBits) || !ReadU32(stream, channelMask) ||
            !ReadExact(stream, reinterpret_cast<char*>(guid), 16) ||
            std::memcmp(guid + 2, KsDataFormatTail, sizeof KsDataFormatTail) != 0)
            return false;
        fields.SampleFormat = static_cast<std::uint16_t>(guid[0] | (guid[1] << 8));
    }
    stream.Seek(chunkEnd);
    return true;
}

// From "fact" to the start of "data": the frame count, the data offset and the bytes after it.
bool ReadFactAndData(TFileStream& stream, TWavHeaderInfo& info, std::uint32_t& frames)
{
    std::uint32_t size = 0;
    if (!FindChunk(stream, "fact", 0, size) || !ReadU32(stream, frames))
        return false;
    info.FrameCount = static_cast<std::int32_t>(frames);
    // A fact chunk shorter than its own field cannot send the walk backwards.
    const std::uint64_t factRest = size >= 4 ? size - 4u : 0u;
    if (!FindChunk(stream, "data", factRest, size))
        return false;
    const std::int64_t dataOffset = stream.Position();
    if (dataOffset < 0 || dataOffset > 0x7fffffff)
        return false;
    info.DataOffset = static_cast<std::int32_t>(dataOffset);
    info.SampleBytes = std::max<std::int64_t>(stream.Size() - dataOffset, 0);
    return true;
}
} // namespace

bool ParseFloatWavHeader(TFileStream& stream, TWavHeaderInfo& info)
{
    try
    {
        char tag[4];
        std::uint32_t riffSize = 0;
        if (!ReadExact(stream, tag, 4) || std::memcmp(tag, "RIFF", 4) != 0)
            return false;
        if (!ReadU32(stream, riffSize) || !ReadExact(stream, tag, 4) || std::memcmp(tag, "WAVE", 4) != 0)
            return false;
        std::uint32_t size = 0;
        TFormatFields format;
        std::uint32_t frames = 0;
        if (!FindChunk(stream, "fmt ", 0, size) || !ReadFormatChunk(stream, size, info, format) ||
            !ReadFactAndData(stream, info, frames))
            return false;
        // ffmpeg writes the "fact" count only when it finishes the file: 0 with samples after the
        // header means it was stopped (killed, out of space) and the file is cut short. The RIFF
        // and data sizes are not looked at: over 4 GiB ffmpeg wraps them, the count stays right.
        if (frames == 0 && info.SampleBytes > 0)
        {
            info.Unfinished = true;
            return false;
        }
        return format.SampleFormat == WaveFormatIeeeFloat && format.Bits == 32 &&
               format.BlockAlign == info.Channels * 4u && info.Channels >= 2 && info.Channels <= 8;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool TConversionJob::ReadWavHeader(std::string Name)
{
    if (Code > 0)
        return false;
    TFileStream stream = OpenWithRetry(Name);
    if (!stream.IsOpen())
        return false;
    TWavHeaderInfo info;
    info.Channels = WavChannels;
    info.Rate = WavRate;
    info.DataOffset = DataOffset;
    info.FrameCount = FrameCount;
    const bool accepted = ParseFloatWavHeader(stream, info);
    if (info.Unfinished)
        ReportFailure(Name + " is unfinished: its header counts no samples while samples follow");
    WavChannels = info.Channels;
    WavRate = info.Rate;
    DataOffset = info.DataOffset;
    FrameCount = info.FrameCount;
    return accepted;
}

// ------------------------------------------------------------------------------------------------
// Stages (worker thread)

namespace
{
// Float files of `channels` in all for the whole duration, with the margin.
double FloatFilesBytes(double seconds, int rateHz, int channels)
{
    return seconds * rateHz * 4.0 * channels * 1.25 + 64.0 * 1024 * 1024;
}
} // namespace

std::int64_t TempSpaceEstimate(double durationSeconds, int channels, int rateHz, EConvertMode mode,
                               std::int64_t memoryShare, std::int64_t capBytes)
{
    if (!(durationSeconds > 0.0) || !std::isfinite(durationSeconds) || rateHz <= 0)
        return capBytes;
    const int decoded = std::max(channels, 2);
    const bool sofa = mode == EConvertMode::Sofa;
    const bool expanded = !sofa && decoded >= 3 && decoded <= 5;
    // The file the renderer reads: the expansion (renamed onto the decoded file), the sofalizer's
    // output (the decoded file is gone by then), or the decoded file itself.
    const int readBack = expanded ? 6 : sofa ? 2 : decoded;
    const int preparing = expanded || sofa ? decoded + readBack : decoded;
    const double rendering = FloatFilesBytes(durationSeconds, rateHz, readBack) +
                             static_cast<double>(SpillEstimate(durationSeconds, rateHz, memoryShare));
    const double bytes = std::max(FloatFilesBytes(durationSeconds, rateHz, preparing), rendering);
    return bytes >= static_cast<double>(capBytes) ? capBytes : static_cast<std::int64_t>(bytes);
}

namespace
{
std::string GiBText(std::int64_t bytes)
{
    return FormatFloatFixed(static_cast<double>(bytes) / 1073741824.0, 2) + " GiB";
}
} // namespace

bool TConversionJob::WaitForTempSpace(std::int64_t needed, const std::string& directory,
                                      const std::string& what)
{
    bool explained = false;
    for (;;)
    {
        const std::int64_t bytes =
            Host.Timing.FreeSpace ? Host.Timing.FreeSpace(directory) : FreeSpaceBytes(directory);
        if (bytes < 0)
        {
            // Unknown is not "none": waiting would never end.
            PostAddLine(LogWindow, "Free space of " + directory + " cannot be measured; going on");
            return true;
        }
        if (bytes >= needed)
            return true;
        // Kept letter for letter.
        PostAddLine(LogWindow,
                    "Waiting for Temp Disk Space. This is just " + std::to_string(bytes >> 30) + "GB");
        if (!explained)
        {
            PostAddLine(LogWindow, "Waiting for free space: " + what + " needs " + GiBText(needed) + " in " +
                                       directory + ", " + GiBText(bytes) +
                                       " are free (Break stops the wait)");
            explained = true;
        }
        if (!Pause(Host.Timing.FreeSpaceRepeatMs))
        {
            Fail(ErrStopped, "Stopped while waiting for free space in " + directory);
            return false;
        }
    }
}

bool TConversionJob::DecodedFileUsable(const std::string& tempName, const std::string& sourceName)
{
    // What ffmpeg left must be a finished float WAV; a cut-short one stops the job here.
    TWavHeaderInfo info;
    bool accepted = false;
    try
    {
        TFileStream stream = TFileStream::OpenRead(tempName);
        accepted = ParseFloatWavHeader(stream, info);
    }
    catch (const std::exception&)
    {
    }
    if (info.Unfinished)
    {
        Fail(ErrDecodeFailed, "ffmpeg left an unfinished float WAV while decoding " + sourceName);
        return false;
    }
    if (!accepted)
    {
        Fail(ErrDecodedNotFloatWav, "The decoded file is not a float WAV of 2 to 6 channels");
        return false;
    }
    // ffmpeg ends with status 0 on a truncated input: a decoded length far below what the probe
    // announced is a failure, not a short result.
    return info.Rate <= 0 || info.Channels <= 0 ||
           DecodedLengthAcceptable(static_cast<double>(info.SampleBytes / (4 * info.Channels)) /
                                       static_cast<double>(info.Rate),
                                   ErrDecodeFailed);
}

bool TConversionJob::DecodedLengthAcceptable(double decodedSeconds, std::int32_t code)
{
    const double announced = Tags.Duration;
    const double missing = announced - decodedSeconds;
    if (!(announced > 0.0) || !(missing > 1.0) || !(missing > announced * 0.01))
        return true;
    const std::string lengths = "ended after " + FormatFloatFixed(decodedSeconds, 1) + " s of the " +
                                FormatFloatFixed(announced, 1) + " s it announces";
    if (AcceptShort)
    {
        PostAddLine(LogWindow,
                    "Warning: " + SourceName + " " + lengths + "; the short result is kept as asked");
        return true;
    }
    FailFirst(code, SourceName + " " + lengths + " (cut short or damaged?)");
    return false;
}

void TConversionJob::DecodeToFloat(std::string SourceName_, std::string TempName)
{
    if (Code > 0)
        return;
    // 2. The rate (chosen first: the space demand depends on it).
    RateText = ChooseRateText(Tags.SampleRate, ForceRate44100, OutputName);

    // 1. Room for the float files first: they are large (4 bytes per sample per channel). The
    // demand is what this road writes (the float files and the spill beyond the memory share),
    // never more than the fixed 8 or 16 GiB, so a short song does not wait for room a film would need.
    const int limit = Tags.Channels > 2 ? Host.Timing.FreeSpaceSurroundGiB : Host.Timing.FreeSpaceStereoGiB;
    int rate = 0;
    TryStrToInt(RateText, rate);
    const std::int64_t needed = TempSpaceEstimate(Tags.Duration, Tags.Channels, rate, Mode,
                                                  StreamSpoolShare(), static_cast<std::int64_t>(limit) << 30);
    const std::string directory =
        ExtractFilePath(TempName).empty() ? TempDirectory() : ExtractFilePath(TempName);
    if (!WaitForTempSpace(needed, directory, "the decoded audio"))
        return;

    // 3. Only accepted types are decoded.
    if (!IsSupportedInput(SourceName_))
    {
        Fail(ErrNotSupportedInput, "Not a supported input type: " + SourceName_);
        return;
    }

    // 4.
    // A source of seven or eight channels is decoded in exactly its layout's channel order.
    std::vector<std::string> args =
        DecodeArguments(AbsolutePath(SourceName_), AbsolutePath(TempName), RateText, AudioStream);
    if (const TWideLayout* wide = WideSource())
        args.insert(args.end() - 5, {"-af", WideLayoutFilter(*wide)});
    NoteSourceLevel(); // learns the codec the decoder options depend on
    AddDecoderLevelOptions(args);
    if (!RunFFmpeg(args, "Decompress audiofile " + SourceName_, ErrDecodeFailed, "decoding " + SourceName_))
        return;

    if (!DecodedFileUsable(TempName, SourceName_))
        return;

    // 5. With several audio streams, describe the one that was actually decoded.
    if (Tags.MultipleAudio)
        ProbeMediaFile(TempName, Tags, true, false);
}

void TConversionJob::ExpandTo51(int Channels, const std::string& TempName)
{
    if (Code > 0)
        return;
    const std::string filter = PanFilterFor(Channels, Tags.LFE);
    if (filter.empty())
    {
        Code = ErrExpandedNotFloatWav;
        ReportFailure("No 5.1 mapping for " + std::to_string(Channels) + " channels" +
                      (Tags.LFE == 1 ? " with a low-frequency channel" : std::string()));
        return;
    }
    const std::string expName = MakeTempName(".wav");
    if (Code > 0)
        return;
    if (!WaitForFile(TempName) ||
        !RunFFmpeg(ExpandArguments(TempName, filter, expName), "Expand to 5.1 file " + TempName,
                   ErrExpandedNotFloatWav, "expanding to 5.1"))
    {
        // Whatever went wrong, the expansion ends with its own code.
        if (Code != ErrStopped)
            Code = ErrExpandedNotFloatWav;
        DeleteWithRetry(expName);
        return;
    }
    // The 5.1 file takes the decoded file's name. rename() replaces the old file in one step, so
    // the name is never free for someone else in between.
    if (!RenameWithRetry(expName, TempName))
        DeleteWithRetry(expName);
    // Only an accepted 5.1 float WAV lets the job go on (after an earlier failure the header is
    // not even read, and the code becomes 11).
    if (!ReadWavHeader(TempName) || WavChannels != 6)
    {
        Code = ErrExpandedNotFloatWav;
        ReportFailure("The expansion to 5.1 gave no usable float WAV");
    }
}

void TConversionJob::Sofalize(std::string TempName, std::string SofaName)
{
    if (Code > 0)
        return;
    if (!ReadWavHeader(TempName))
        Code = ErrSofaInputNotFloatWav;
    if (Code > 0)
        return;
    if (SofaPath.empty() || !FileExists(SofaPath))
    {
        Fail(ErrSofaOutputNotFloatWav,
             "SOFA file not found: " + (SofaPath.empty() ? std::string("(none chosen)") : SofaPath));
        return;
    }
    std::string filter = LiftedSofalizer(WavChannels);
    // Seven or eight channels: every speaker placed by its channel index.
    if (const TWideLayout* wide = WideSource())
        filter += ":speakers=" + SofalizerSpeakers(*wide);
    if (WaitForFile(TempName))
        RunFFmpeg(SofalizeArguments(TempName, RateText, filter, SofaName), "Sofalize with ffmpeg " + TempName,
                  ErrSofaOutputNotFloatWav, "sofalizing");
}

// ------------------------------------------------------------------------------------------------
// The stage-by-stage source (worker thread)

bool TConversionJob::FileSource(TFloatSpool& spool, TLevelScan& scan)
{
    const std::string temp = MakeTempName(".wav");
    if (Code > 0)
        return false;
    DecodeToFloat(SourceName, temp);
    if (Code == 0)
        FloatWavToSpool(temp, spool, scan);
    else if (FileExists(temp))
        DeleteWithRetry(temp);
    return Code == 0;
}

void TConversionJob::FloatWavToSpool(const std::string& decoded, TFloatSpool& spool, TLevelScan& scan)
{
    if (Code > 0)
        return;
    std::string floatWav;
    if (PrepareFloatWav(decoded, floatWav))
        RenderFile(floatWav, spool, scan);
    // The float files are ours and large: they go as soon as the floats are in the spool.
    for (const std::string& name : {decoded, floatWav})
        if (!name.empty() && FileExists(name))
            DeleteWithRetry(name);
}

void TConversionJob::FloatWavToSpool(const std::string& decoded, TFloatSpool& spool, TPeakScan& peak)
{
    TLevelScan scan;
    FloatWavToSpool(decoded, spool, scan);
    peak = scan.Peak();
}

bool TConversionJob::PrepareFloatWav(const std::string& temp, std::string& floatWav)
{
    if (!ReadWavHeader(temp))
    {
        FailFirst(ErrDecodedNotFloatWav, "The decoded file is not a float WAV of 2 to 6 channels");
        return false;
    }
    if (Mode != EConvertMode::Sofa)
    {
        if (WavChannels >= 3 && WavChannels <= 5)
            ExpandTo51(WavChannels, temp);
        floatWav = temp;
        return Code == 0;
    }
    floatWav = MakeTempName(".wav");
    Sofalize(temp, floatWav);
    if (Code > 0)
        return false;
    DeleteWithRetry(temp);
    // The sofalizer's output has a header of its own; its samples start at its own data offset.
    if (!ReadWavHeader(floatWav) || WavChannels != 2)
        FailFirst(ErrSofaOutputNotFloatWav, "The sofalizer gave no stereo float WAV");
    return Code == 0;
}

bool TConversionJob::RenderFile(const std::string& floatWav, TFloatSpool& spool, TLevelScan& scan)
{
    TFileStream in = OpenWithRetry(floatWav);
    std::unique_ptr<TBlockRenderer> renderer;
    std::string caption;
    if (!in.IsOpen() || !MakeRenderer(renderer, caption))
        return false;
    // The sofalizer's run was the stage; the renderers announce their own.
    if (Mode != EConvertMode::Sofa)
        AnnounceStage(caption);
    in.Seek(DataOffset);
    TFrameSource source;
    source.Channels = WavChannels;
    source.Read = [&in](float* out, std::size_t bytes) { return in.Read(out, bytes); };
    const std::int64_t lastBlock = (FrameCount - 1) / RenderBlockFrames; // truncating, as described
    source.Percent = [lastBlock](std::int64_t k, std::int64_t) { return ProgressPercent(k, lastBlock); };
    const auto take = [&spool, &scan](const float* samples, std::size_t count)
    {
        spool.Append(samples, count);
        scan.Add(samples, count);
    };
    std::unique_ptr<TBlockRenderer> lift;
    TBlockRenderer* rendering = renderer ? &Lifted(*renderer, lift) : nullptr;
    scan.Start(WavRate);
    std::int64_t framesIn = 0;
    if (RenderFrames(source, rendering, take, StageHooks(), framesIn))
        return true;
    StoppedByBreak(nullptr, "rendering"); // the loop stops only for Break
    return false;
}

} // namespace sonvexa
