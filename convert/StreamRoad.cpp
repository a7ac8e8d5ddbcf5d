// The streamed source: its pure pieces (the pipe's WAV header, ffmpeg's duration line, the command
// and the filter chain) and the job's steps that decode into a pipe and render what comes out.
#include "convert/StreamRoad.h"
#include "convert/WideRender.h"

#include "convert/ConversionJob.h"
#include "convert/Level.h"
#include "convert/Render.h"
#include "platform/Paths.h"
#include "platform/PipeProcess.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace sonvexa
{

// ------------------------------------------------------------------------------------------------
// Pure pieces

bool ReadStreamWavHeader(const std::function<std::size_t(void*, std::size_t)>& read, TStreamWavInfo& info)
{
    auto le16 = [](const unsigned char* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); };
    auto le32 = [](const unsigned char* p)
    {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    };
    unsigned char head[12];
    if (read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    unsigned formatTag = 0, blockAlign = 0, bits = 0;
    std::vector<unsigned char> body;
    // Chunks before the samples are few and small; a header that runs on is not ffmpeg's.
    for (int chunks = 0; chunks < 64; ++chunks)
    {
        unsigned char chunk[8];
        if (read(chunk, 8) != 8)
            return false;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0)
        {
            const bool floatFormat = formatTag == 3 || formatTag == 0xFFFE;
            return haveFormat && floatFormat && bits == 32 && info.Channels >= 2 && info.Channels <= 8 &&
                   blockAlign == static_cast<unsigned>(info.Channels) * 4u && info.Rate > 0;
        }
        const std::uint32_t padded = size + (size & 1u);
        if (padded > (1u << 20))
            return false;
        body.resize(padded);
        if (padded > 0 && read(body.data(), padded) != padded)
            return false;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16)
        {
            haveFormat = true;
            formatTag = le16(body.data());
            info.Channels = static_cast<int>(le16(body.data() + 2));
            info.Rate = static_cast<int>(le32(body.data() + 4));
            blockAlign = le16(body.data() + 12);
            bits = le16(body.data() + 14);
            // WAVE_FORMAT_EXTENSIBLE: the speaker mask, and the sub-format's first two bytes are
            // the real tag.
            if (formatTag == 0xFFFE && size >= 26)
            {
                info.ChannelMask = le32(body.data() + 20);
                formatTag = le16(body.data() + 24) == 3 ? 0xFFFE : 0;
            }
        }
    }
    return false;
}

double DurationOfReportLine(const std::string& line)
{
    const std::size_t at = line.find("Duration: ");
    if (at == std::string::npos)
        return -1.0;
    const std::string text = line.substr(at + 10);
    int hours = 0, minutes = 0;
    double seconds = 0.0;
    const std::size_t c1 = text.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos)
        return -1.0;
    const std::size_t end = text.find_first_of(", ", c2);
    if (!TryStrToInt(text.substr(0, c1), hours) || !TryStrToInt(text.substr(c1 + 1, c2 - c1 - 1), minutes) ||
        !TryStrToFloat(text.substr(c2 + 1, end == std::string::npos ? std::string::npos : end - c2 - 1),
                       seconds))
        return -1.0;
    if (hours < 0 || minutes < 0 || seconds < 0.0)
        return -1.0;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::vector<std::string> StreamDecodeArguments(const std::string& sourceName, const std::string& rateText,
                                               const std::string& filter, int audioStream)
{
    std::vector<std::string> args = {"-analyzeduration", "400M",         "-probesize", "400M",
                                     "-nostdin",         "-hide_banner", "-nostats",   "-i",
                                     sourceName,         "-vn",          "-sn",        "-dn"};
    if (audioStream >= 0)
        args.insert(args.end(), {"-map", "0:a:" + std::to_string(audioStream)});
    if (!filter.empty())
        args.insert(args.end(), {"-af", filter});
    args.insert(args.end(), {"-acodec", "pcm_f32le", "-ar", rateText, "-f", "wav", "pipe:1"});
    return args;
}

std::string StreamFilter(EConvertMode mode, int channels, int lfe, const std::string& rateText,
                         const std::string& sofalizerFilter, bool& ok)
{
    ok = true;
    // The stage-by-stage road resamples while decoding and filters the decoded file afterwards:
    // here the resampler comes first in the chain for the same numbers.
    // Resampled straight to 32-bit float, as when the decoder writes the float file; left to
    // itself the chain could resample in the source's 16 bits and widen afterwards.
    const std::string resample = "aresample=" + rateText + ",aformat=sample_fmts=flt,";
    if (mode == EConvertMode::Sofa)
    {
        if (channels < 2 || channels > 6)
        {
            ok = false;
            return std::string();
        }
        // The sofalizer's transform size follows its frame size, so it gets the frames it gets
        // when reading a float WAV file: 4096 bytes of whole frames each.
        return resample + "asetnsamples=n=" + std::to_string(4096 / (4 * channels)) + ":p=0," +
               sofalizerFilter;
    }
    if (channels < 3 || channels > 5)
        return std::string();
    const std::string pan = PanFilterFor(channels, lfe);
    ok = !pan.empty();
    return ok ? resample + pan : std::string();
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample pipes are little-endian");

std::string ChildEndText(const TPipeProcess& process, int status)
{
    return process.TerminatingSignal() != 0
               ? "was killed by signal " + std::to_string(process.TerminatingSignal())
               : "ended with exit status " + std::to_string(status);
}

std::string LastLinesText(const std::vector<std::string>& lines)
{
    // ffmpeg's last words: the few lines before it ended, where it says what went wrong.
    constexpr std::size_t Shown = 5;
    std::string text;
    for (std::size_t i = lines.size() > Shown ? lines.size() - Shown : 0; i < lines.size(); ++i)
        text += (text.empty() ? "" : " | ") + lines[i];
    return text;
}

namespace
{
// Reading the decoder's pipe in batches. A reader waiting for each block is woken by each of the
// decoder's small writes, which costs both processes more than the copying itself. When a block
// has not come whole, the reader naps first, for about the time the decoder takes to fill half
// the pipe (learnt as it goes), so the decoder never waits on a full pipe for it. Once ffmpeg
// has ended, a nap is taken at most once per short read.
class TReadPacer
{
public:
    explicit TReadPacer(std::size_t capacity) : Capacity(capacity) {}

    void BeforeRead(const TPipeProcess& source, std::size_t want)
    {
        if (Capacity == 0 || source.DataAvailable() >= want)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(NapMicroseconds));
        const std::size_t after = source.DataAvailable();
        if (after > Capacity * 3 / 4)
            NapMicroseconds = std::max(MinNap, NapMicroseconds / 2);
        else if (after < Capacity / 4)
            NapMicroseconds = std::min(MaxNap, NapMicroseconds + NapMicroseconds / 4 + 1);
    }

private:
    static constexpr int MinNap = 20;
    static constexpr int MaxNap = 2000;
    std::size_t Capacity;
    int NapMicroseconds = 200;
};
} // namespace

std::string WideStreamFilter(EConvertMode mode, const TWideLayout& layout, const std::string& rateText,
                             const std::string& sofalizerFilter)
{
    const std::string resample = "aresample=" + rateText + ",aformat=sample_fmts=flt,";
    const std::string order = WideLayoutFilter(layout);
    if (mode != EConvertMode::Sofa)
        return resample + order;
    const int channels = static_cast<int>(layout.Speakers.size());
    return resample + order + ",asetnsamples=n=" + std::to_string(4096 / (4 * channels)) + ":p=0," +
           sofalizerFilter + ":speakers=" + SofalizerSpeakers(layout);
}

// ------------------------------------------------------------------------------------------------
// The job's streamed source (worker thread)

std::int32_t TConversionJob::DecoderFailCode() const
{
    // One ffmpeg run does what the stage-by-stage source does in up to three: it fails with the
    // code of the last step it was doing there.
    if (Mode == EConvertMode::Sofa)
        return ErrSofaOutputNotFloatWav;
    return Expanding ? ErrExpandedNotFloatWav : ErrDecodeFailed;
}

void TConversionJob::ReadDecodedLayout()
{
    TPipeProcess sniff;
    sniff.Executable = FFmpeg;
    sniff.Parameters = StreamDecodeArguments(AbsolutePath(SourceName), RateText, std::string(), AudioStream);
    sniff.Cancelled = [this] { return BreakRequested(); };
    TStreamWavInfo info;
    try
    {
        sniff.Execute();
        if (ReadStreamWavHeader([&sniff](void* p, std::size_t n) { return sniff.ReadData(p, n); }, info) ||
            info.Channels > 0)
        {
            Tags.Channels = info.Channels;
            // What the probe reads from a layout's name: the named layouts with a low-frequency
            // channel are exactly those whose mask holds it.
            constexpr std::uint32_t LowFrequency = 0x8;
            Tags.LFE = (info.ChannelMask & LowFrequency) != 0 ? 1 : 0;
            // Seven or eight channels: the layout the mask names, or none (then refused below).
            if (info.Channels > 6)
            {
                const TWideLayout* wide = FindWideLayoutByMask(info.ChannelMask);
                Tags.Layout = wide != nullptr ? wide->Name : std::string();
            }
        }
    }
    catch (const std::exception&)
    {
        // The real run below reports what is wrong.
    }
    sniff.Terminate();
}

bool TConversionJob::PrepareDecoding(std::string& filter)
{
    RateText = ChooseRateText(Tags.SampleRate, ForceRate44100, OutputName);
    if (!IsSupportedInput(SourceName))
    {
        Fail(ErrNotSupportedInput, "Not a supported input type: " + SourceName);
        return false;
    }
    if (Tags.MultipleAudio)
        ReadDecodedLayout();
    std::string sofalizer;
    if (Mode == EConvertMode::Sofa)
    {
        if (SofaPath.empty() || !FileExists(SofaPath))
        {
            Fail(ErrSofaOutputNotFloatWav,
                 "SOFA file not found: " + (SofaPath.empty() ? std::string("(none chosen)") : SofaPath));
            return false;
        }
        sofalizer = LiftedSofalizer(Tags.Channels);
    }
    NoteSourceLevel();
    bool known = true;
    if (const TWideLayout* wide = WideSource())
        filter = WideStreamFilter(Mode, *wide, RateText, sofalizer);
    else
        filter = StreamFilter(Mode, Tags.Channels, Tags.LFE, RateText, sofalizer, known);
    Expanding = Mode != EConvertMode::Sofa && !filter.empty();
    if (known)
        return true;
    Fail(Mode == EConvertMode::Sofa ? ErrDecodedNotFloatWav : ErrExpandedNotFloatWav,
         Mode == EConvertMode::Sofa
             ? "The source has " + std::to_string(Tags.Channels) + " channels; 2 to 6 are needed"
             : "No 5.1 mapping for " + std::to_string(Tags.Channels) + " channels" +
                   (Tags.LFE == 1 ? " with a low-frequency channel" : std::string()));
    return false;
}

bool TConversionJob::RoomForSpill()
{
    int rate = 0;
    TryStrToInt(RateText, rate);
    const std::int64_t needed = SpillEstimate(Tags.Duration, rate, StreamSpoolShare());
    return needed <= 0 ||
           WaitForTempSpace(needed, TempDirectory(), "the rendered audio beyond the memory bound");
}

bool TConversionJob::StartDecoder(TPipeProcess& ffmpeg, const std::string& filter, double& duration)
{
    ffmpeg.Executable = FFmpeg;
    ffmpeg.Parameters = StreamDecodeArguments(AbsolutePath(SourceName), RateText, filter, AudioStream);
    AddDecoderLevelOptions(ffmpeg.Parameters);
    ffmpeg.Cancelled = [this] { return BreakRequested(); };
    ffmpeg.OnLine = [this, &duration](const std::string& line)
    {
        if (duration < 0.0)
            duration = DurationOfReportLine(line);
        PostAddLine(LogWindow, line);
    };
    // Kept letter for letter.
    AnnounceStage("Decompress audiofile " + SourceName);
    try
    {
        ffmpeg.Execute();
        return true;
    }
    catch (const std::exception& e)
    {
        Fail(DecoderFailCode(), std::string("Cannot run ffmpeg: ") + e.what());
        return false;
    }
}

bool TConversionJob::DecoderFailed(TPipeProcess& ffmpeg, const std::string& what)
{
    ffmpeg.Terminate(); // it may still be writing samples nobody will read
    const int status = ffmpeg.WaitOnExit();
    FailFirst(DecoderFailCode(),
              what + " (ffmpeg " + ChildEndText(ffmpeg, status) + "): " + LastLinesText(ffmpeg.LastLines()));
    return false;
}

bool TConversionJob::ReadDecodedHeader(TPipeProcess& ffmpeg)
{
    TStreamWavInfo info;
    if (!ReadStreamWavHeader([&ffmpeg](void* p, std::size_t n) { return ffmpeg.ReadData(p, n); }, info))
    {
        if (StoppedByBreak(&ffmpeg, "decoding " + SourceName))
            return false;
        return DecoderFailed(ffmpeg, "ffmpeg gave no float WAV of 2 to 6 channels");
    }
    const bool rendered = Mode != EConvertMode::Sofa;
    const TWideLayout* wide = rendered ? WideSource() : nullptr;
    const bool wideFits = wide != nullptr && static_cast<int>(wide->Speakers.size()) == info.Channels;
    if ((rendered && info.Channels != 2 && info.Channels != 6 && !wideFits) ||
        (!rendered && info.Channels != 2))
        return DecoderFailed(ffmpeg, "ffmpeg gave " + std::to_string(info.Channels) + " channels where " +
                                         (rendered ? std::string("2 or 6") : std::string("2")) +
                                         " were expected");
    WavChannels = static_cast<std::uint16_t>(info.Channels);
    WavRate = info.Rate;
    DataOffset = 0;
    FrameCount = 0;
    return true;
}

bool TConversionJob::FinishDecoder(TPipeProcess& ffmpeg, std::int64_t framesIn)
{
    if (StoppedByBreak(&ffmpeg, "decoding " + SourceName))
        return false;
    const int status = ffmpeg.WaitOnExit();
    if (BreakRequested())
    {
        FailFirst(ErrStopped, "Stopped by Break while decoding " + SourceName);
        return false;
    }
    if (status != 0)
    {
        FailFirst(DecoderFailCode(), "ffmpeg " + ChildEndText(ffmpeg, status) +
                                         " while decoding: " + LastLinesText(ffmpeg.LastLines()));
        return false;
    }
    return DecodedLengthAcceptable(static_cast<double>(framesIn) / WavRate, DecoderFailCode());
}

bool TConversionJob::PipeSource(TFloatSpool& spool, TLevelScan& scan)
{
    std::string filter;
    if (!PrepareDecoding(filter) || !RoomForSpill())
        return false;
    // The probe's duration; the decoding ffmpeg's own report when the probe told none.
    double duration = Tags.Duration > 0.0 ? Tags.Duration : -1.0;
    TPipeProcess ffmpeg;
    if (!StartDecoder(ffmpeg, filter, duration) || !ReadDecodedHeader(ffmpeg))
        return false;
    std::unique_ptr<TBlockRenderer> renderer;
    std::string caption;
    if (!MakeRenderer(renderer, caption))
    {
        ffmpeg.Terminate();
        return false;
    }
    std::unique_ptr<TBlockRenderer> lift;
    TBlockRenderer* rendering = renderer ? &Lifted(*renderer, lift) : nullptr;
    scan.Start(WavRate);
    // Kept letter for letter; the decoder's lines keep coming below it.
    PostCaption(LogWindow, caption);
    TReadPacer pacer(ffmpeg.DataCapacity());
    TFrameSource source;
    source.Channels = WavChannels;
    source.Read = [&ffmpeg, &pacer](float* out, std::size_t bytes)
    {
        pacer.BeforeRead(ffmpeg, bytes);
        return ffmpeg.ReadData(out, bytes);
    };
    source.Percent = [this, &duration](std::int64_t, std::int64_t framesIn)
    {
        const auto expected = static_cast<std::int64_t>(std::max(0.0, duration) * WavRate);
        return expected > 0 ? static_cast<int>(std::min<std::int64_t>(99, framesIn * 100 / expected)) : -1;
    };
    std::int64_t framesIn = 0;
    const auto take = [&spool, &scan](const float* samples, std::size_t count)
    {
        spool.Append(samples, count);
        scan.Add(samples, count);
    };
    if (!RenderFrames(source, rendering, take, StageHooks(), framesIn))
    {
        StoppedByBreak(&ffmpeg, "decoding " + SourceName); // the loop stops only for Break
        return false;
    }
    return FinishDecoder(ffmpeg, framesIn);
}

} // namespace sonvexa
