#include "convert/StreamRoad.h"

#include "convert/Render.h"
#include "convert/WideRender.h"
#include "platform/Paths.h"
#include "platform/PipeProcess.h"
#include "platform/Settings.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sample pipes are little-endian");

namespace
{
constexpr std::int64_t DefaultMemoryBound = std::int64_t(256) << 20;
// 2 MiB of floats per memory chunk, aligned so the system can back it with one huge page (one
// page fault instead of 512).
constexpr std::size_t ChunkBytes = std::size_t(2) << 20;
constexpr std::size_t ChunkSamples = ChunkBytes / sizeof(float);
std::atomic<std::int64_t> MemoryBound{DefaultMemoryBound};
std::atomic<std::int64_t> MemoryInUse{0};
std::atomic<int> JobSlots{1};

// Takes `bytes` of the shared bound; false when they are not left.
bool ReserveMemory(std::int64_t bytes)
{
    std::int64_t used = MemoryInUse.load();
    do
        if (used + bytes > MemoryBound.load())
            return false;
    while (!MemoryInUse.compare_exchange_weak(used, used + bytes));
    return true;
}

void WriteAll(int fd, const void* data, std::size_t count, std::int64_t at)
{
    const auto* p = static_cast<const char*>(data);
    while (count > 0)
    {
        const ssize_t put = ::pwrite(fd, p, count, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw EFileError(std::string("Cannot write the temporary file: ") + std::strerror(errno));
        p += put;
        at += put;
        count -= static_cast<std::size_t>(put);
    }
}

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

// ffmpeg's last words: the few lines before it ended, where it says what went wrong.
std::string JoinLines(const std::vector<std::string>& lines)
{
    constexpr std::size_t Shown = 5;
    std::string text;
    for (std::size_t i = lines.size() > Shown ? lines.size() - Shown : 0; i < lines.size(); ++i)
        text += (text.empty() ? "" : " | ") + lines[i];
    return text;
}
} // namespace

void SetStreamMemoryBound(std::int64_t bytes)
{
    MemoryBound.store(bytes);
}

std::int64_t StreamMemoryBound()
{
    return MemoryBound.load();
}

void SetStreamJobSlots(int slots)
{
    JobSlots.store(std::max(1, slots));
}

std::int64_t StreamSpoolShare()
{
    return MemoryBound.load() / JobSlots.load();
}

std::int64_t SpillEstimate(double durationSeconds, int rateHz, std::int64_t memoryShare)
{
    if (!(durationSeconds > 0.0) || !std::isfinite(durationSeconds) || rateHz <= 0)
        return 0;
    // Rendered stereo floats, with the ring-out of two blocks.
    const double raw = (durationSeconds * rateHz + 2.0 * RenderBlockFrames) * 2.0 * sizeof(float);
    if (raw <= static_cast<double>(memoryShare))
        return 0;
    return static_cast<std::int64_t>(raw - static_cast<double>(memoryShare) + raw / 64.0) +
           (std::int64_t(64) << 20);
}

// ------------------------------------------------------------------------------------------------
// The spool

TFloatSpool::TFloatSpool(std::string tempDirectory) : Directory(std::move(tempDirectory)) {}

TFloatSpool::~TFloatSpool()
{
    if (Fd >= 0)
        ::close(Fd);
    MemoryInUse.fetch_sub(Reserved);
}

void TFloatSpool::TChunkFree::operator()(float* chunk) const
{
    std::free(chunk);
}

void TFloatSpool::Append(const float* samples, std::size_t count)
{
    Total += static_cast<std::int64_t>(count);
    while (count > 0 && Fd < 0)
    {
        if (InMemory == static_cast<std::int64_t>(Chunks.size() * ChunkSamples))
        {
            const auto bytes = static_cast<std::int64_t>(ChunkBytes);
            void* memory = nullptr;
            // Never more than this job's share, so a job that spills cannot starve the others.
            if (Reserved + bytes <= StreamSpoolShare() && ReserveMemory(bytes))
            {
                memory = std::aligned_alloc(ChunkBytes, ChunkBytes);
                if (memory == nullptr)
                    MemoryInUse.fetch_sub(bytes);
            }
            if (memory == nullptr)
            {
                // Beyond the bound: one file without a name in the temporary directory, so
                // nothing is left behind whatever happens to the program.
                Fd = ::open(Directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
                if (Fd < 0)
                {
                    // A file system without unnamed files: a private unique name, removed at once.
                    std::string name = Directory + "sonvexaXXXXXX";
                    Fd = ::mkostemp(name.data(), O_CLOEXEC);
                    if (Fd >= 0)
                        ::unlink(name.c_str());
                }
                if (Fd < 0)
                    throw EFileError("Cannot make a temporary file in " + Directory + ": " +
                                     std::strerror(errno));
                break;
            }
            ::madvise(memory, ChunkBytes, MADV_HUGEPAGE); // only a hint
            Reserved += bytes;
            Chunks.emplace_back(static_cast<float*>(memory));
        }
        const auto at = static_cast<std::size_t>(InMemory % static_cast<std::int64_t>(ChunkSamples));
        const std::size_t take = std::min(count, ChunkSamples - at);
        std::memcpy(Chunks.back().get() + at, samples, take * sizeof(float));
        samples += take;
        count -= take;
        InMemory += static_cast<std::int64_t>(take);
    }
    if (count > 0)
    {
        WriteAll(Fd, samples, count * sizeof(float), OnDisk);
        OnDisk += static_cast<std::int64_t>(count * sizeof(float));
    }
}

void TFloatSpool::Rewind()
{
    if (Released)
        throw std::logic_error("a consumed spool cannot be read again");
    ReadAt = 0;
}

std::size_t TFloatSpool::Read(float* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count && ReadAt < InMemory)
    {
        const auto chunk = static_cast<std::size_t>(ReadAt / static_cast<std::int64_t>(ChunkSamples));
        const auto at = static_cast<std::size_t>(ReadAt % static_cast<std::int64_t>(ChunkSamples));
        const std::size_t take =
            std::min({count - done, ChunkSamples - at, static_cast<std::size_t>(InMemory - ReadAt)});
        std::memcpy(out + done, Chunks[chunk].get() + at, take * sizeof(float));
        done += take;
        ReadAt += static_cast<std::int64_t>(take);
    }
    while (done < count && ReadAt < Total)
    {
        const std::int64_t fileAt = (ReadAt - InMemory) * static_cast<std::int64_t>(sizeof(float));
        const std::size_t want =
            std::min<std::size_t>(count - done, static_cast<std::size_t>(Total - ReadAt));
        const ssize_t got = ::pread(Fd, out + done, want * sizeof(float), fileAt);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || got % static_cast<ssize_t>(sizeof(float)) != 0)
            throw EFileError(std::string("Cannot read the temporary file back: ") +
                             (got < 0 ? std::strerror(errno) : "it is shorter than written"));
        done += static_cast<std::size_t>(got) / sizeof(float);
        ReadAt += got / static_cast<ssize_t>(sizeof(float));
    }
    return done;
}

std::size_t TFloatSpool::Consume(float* out, std::size_t count)
{
    const std::int64_t from = ReadAt;
    const std::size_t got = Read(out, count);
    Released = true;
    // Memory chunks read to their end go back to the shared bound.
    const auto chunkSamples = static_cast<std::int64_t>(ChunkSamples);
    for (std::int64_t chunk = from / chunkSamples; chunk < std::min(ReadAt, InMemory) / chunkSamples; ++chunk)
    {
        Chunks[static_cast<std::size_t>(chunk)].reset();
        MemoryInUse.fetch_sub(static_cast<std::int64_t>(ChunkBytes));
        Reserved -= static_cast<std::int64_t>(ChunkBytes);
    }
    // The file's pages that were read are let go now, beside the work, rather than all at once
    // when the file is closed.
    if (Fd >= 0 && ReadAt > InMemory)
    {
        const std::int64_t start =
            (std::max(from, InMemory) - InMemory) * static_cast<std::int64_t>(sizeof(float));
        const std::int64_t end = (ReadAt - InMemory) * static_cast<std::int64_t>(sizeof(float));
        if (end > start)
            ::fallocate(Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, end - start); // only a hint
    }
    return got;
}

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

std::string StreamFilter(EStreamJobKind kind, int channels, int lfe, const std::string& rateText,
                         const std::string& sofalizerFilter, bool& ok)
{
    ok = true;
    // The stage-by-stage road resamples while decoding and filters the decoded file afterwards:
    // here the resampler comes first in the chain for the same numbers.
    // Resampled straight to 32-bit float, as when the decoder writes the float file; left to
    // itself the chain could resample in the source's 16 bits and widen afterwards.
    const std::string resample = "aresample=" + rateText + ",aformat=sample_fmts=flt,";
    if (kind == EStreamJobKind::Sofa)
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

std::string WideStreamFilter(EStreamJobKind kind, const TWideLayout& layout, const std::string& rateText,
                             const std::string& sofalizerFilter)
{
    const std::string resample = "aresample=" + rateText + ",aformat=sample_fmts=flt,";
    const std::string order = WideLayoutFilter(layout);
    if (kind != EStreamJobKind::Sofa)
        return resample + order;
    const int channels = static_cast<int>(layout.Speakers.size());
    return resample + order + ",asetnsamples=n=" + std::to_string(4096 / (4 * channels)) + ":p=0," +
           sofalizerFilter + ":speakers=" + SofalizerSpeakers(layout);
}

// ------------------------------------------------------------------------------------------------
// The job

namespace
{
// How a child ended, in the words the stage-by-stage road uses.
std::string EndText(const TPipeProcess& process, int status)
{
    return process.TerminatingSignal() != 0
               ? "was killed by signal " + std::to_string(process.TerminatingSignal())
               : "ended with exit status " + std::to_string(status);
}

bool EncodableExtension(const std::string& ext)
{
    const std::string low = LowerAscii(ext);
    return low == ".flac" || low == ".mp3" || low == ".opus";
}
} // namespace

TStreamConvertJob::TStreamConvertJob(EStreamJobKind kind, TJobHost& Host_, std::string SourceName_,
                                     std::string OutputName_, const TJobSettings& Settings)
    : TConversionJob(Host_, std::move(SourceName_), std::move(OutputName_), Settings), Kind(kind)
{
}

std::int32_t TStreamConvertJob::DecoderFailCode() const
{
    // One ffmpeg run does what the stage-by-stage road does in up to three: it fails with the
    // code of the last step it was doing there.
    if (Kind == EStreamJobKind::Sofa)
        return ErrSofaOutputNotFloatWav;
    return Expanding ? ErrExpandedNotFloatWav : ErrDecodeFailed;
}

void TStreamConvertJob::Execute()
{
    const bool wavOutput = SameTextAscii(ExtractFileExt(OutputName), ".wav");
    const std::string wavName = wavOutput ? OutputName : ChangeFileExt(OutputName, ".wav");
    const bool keepWav = wavOutput || !DeleteWavAfterEncoding;
    EncodeSucceeded = false;
    try
    {
        if (NamesUsable(wavName, wavOutput, keepWav))
            StreamRoad(wavName, wavOutput, keepWav);
    }
    catch (const EFileError& e)
    {
        FailFirst(ErrWriteFailed, e.what());
    }
    catch (const std::exception& e)
    {
        FailFirst(ErrStageError, std::string("Conversion stopped by an error: ") + e.what());
    }
    catch (...)
    {
        FailFirst(ErrStageError, "Conversion stopped by an unknown error");
    }
    ReportEnd();
    Finish();
}

bool TStreamConvertJob::NamesUsable(const std::string& wavName, bool wavOutput, bool keepWav)
{
    // Refused before any work: the source itself, a device, folder or pipe under a result's name,
    // and an output type no encoder is chosen for.
    if (WouldTouchSource(OutputName) || WouldTouchSource(wavName) || !OutputFolderThere(OutputName) ||
        !ResultNameUsable(OutputName) || (keepWav && !ResultNameUsable(wavName)))
        return false;
    if (!wavOutput && !EncodableExtension(ExtractFileExt(OutputName)))
    {
        const std::string ext = ExtractFileExt(OutputName);
        Fail(ErrEncodeFailed,
             "Cannot encode to " + (ext.empty() ? std::string("a name without extension") : ext));
        return false;
    }
    return true;
}

void TStreamConvertJob::StreamRoad(const std::string& wavName, bool wavOutput, bool keepWav)
{
    TFloatSpool spool(TempDirectory());
    TPeakScan peak;
    const bool ok = FirstPass(spool, peak);
    SpilledBytes = spool.FileBytes();
    if (!ok || ErrorCode > 0)
        return;
    const float gain = GainForPeak(peak.Peak());
    if (keepWav && !WriteWavResult(spool, gain, wavName))
        return;
    if (!wavOutput)
        EncodeResult(spool, gain, wavName, keepWav);
}

void TStreamConvertJob::ReadDecodedLayout()
{
    TPipeProcess sniff;
    sniff.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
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

bool TStreamConvertJob::PrepareDecoding(std::string& filter)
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
    if (Kind == EStreamJobKind::Sofa)
    {
        if (SofaPath.empty() || !FileExists(SofaPath))
        {
            Fail(ErrSofaOutputNotFloatWav,
                 "SOFA file not found: " + (SofaPath.empty() ? std::string("(none chosen)") : SofaPath));
            return false;
        }
        sofalizer = SofalizerFilter(SofaPath, SofaRadius, SofaType);
    }
    bool known = true;
    if (const TWideLayout* wide = WideSource())
        filter = WideStreamFilter(Kind, *wide, RateText, sofalizer);
    else
        filter = StreamFilter(Kind, Tags.Channels, Tags.LFE, RateText, sofalizer, known);
    Expanding = Kind != EStreamJobKind::Sofa && !filter.empty();
    if (known)
        return true;
    Fail(Kind == EStreamJobKind::Sofa ? ErrDecodedNotFloatWav : ErrExpandedNotFloatWav,
         Kind == EStreamJobKind::Sofa
             ? "The source has " + std::to_string(Tags.Channels) + " channels; 2 to 6 are needed"
             : "No 5.1 mapping for " + std::to_string(Tags.Channels) + " channels" +
                   (Tags.LFE == 1 ? " with a low-frequency channel" : std::string()));
    return false;
}

bool TStreamConvertJob::RoomForSpill()
{
    int rate = 0;
    TryStrToInt(RateText, rate);
    const std::int64_t needed = SpillEstimate(Tags.Duration, rate, StreamSpoolShare());
    return needed <= 0 ||
           WaitForTempSpace(needed, TempDirectory(), "the rendered audio beyond the memory bound");
}

bool TStreamConvertJob::StartDecoder(TPipeProcess& ffmpeg, const std::string& filter, double& duration)
{
    ffmpeg.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
    ffmpeg.Parameters = StreamDecodeArguments(AbsolutePath(SourceName), RateText, filter, AudioStream);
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

bool TStreamConvertJob::DecoderFailed(TPipeProcess& ffmpeg, const std::string& what)
{
    ffmpeg.Terminate(); // it may still be writing samples nobody will read
    const int status = ffmpeg.WaitOnExit();
    FailFirst(DecoderFailCode(),
              what + " (ffmpeg " + EndText(ffmpeg, status) + "): " + JoinLines(ffmpeg.LastLines()));
    return false;
}

bool TStreamConvertJob::StoppedByBreak(TPipeProcess& child, const std::string& doing)
{
    if (!BreakRequested())
        return false;
    child.Terminate();
    FailFirst(ErrStopped, "Stopped by Break while " + doing);
    return true;
}

bool TStreamConvertJob::ReadDecodedHeader(TPipeProcess& ffmpeg, TStreamWavInfo& info)
{
    if (!ReadStreamWavHeader([&ffmpeg](void* p, std::size_t n) { return ffmpeg.ReadData(p, n); }, info))
    {
        if (StoppedByBreak(ffmpeg, "decoding " + SourceName))
            return false;
        return DecoderFailed(ffmpeg, "ffmpeg gave no float WAV of 2 to 6 channels");
    }
    const bool rendered = Kind != EStreamJobKind::Sofa;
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

bool TStreamConvertJob::MakeRenderer(std::unique_ptr<TBlockRenderer>& renderer, std::string& caption)
{
    const bool stereo = WavChannels == 2;
    if (Kind == EStreamJobKind::Sofa)
    {
        caption = "Sofalize with ffmpeg " + SourceName;
        return true;
    }
    if (WavChannels > 6)
    {
        renderer = Kind == EStreamJobKind::Speaker ? MakeWideSpeakerRenderer(*WideSource(), caption)
                                                   : MakeWideHeadphoneRenderer(*WideSource(), caption);
        return renderer != nullptr;
    }
    if (Kind == EStreamJobKind::Speaker)
    {
        caption = (stereo ? "Convert stereo audiofile to Speaker audiofile "
                          : "Convert 5.1 audiofile to Speaker audiofile ") +
                  SourceName;
        if (stereo)
            return true; // stereo passes through
        if (!RenderSetUpUsable())
            return false;
        renderer = std::make_unique<TSpeakerSurroundRenderer>(ImpulseOf(&THrtfSet::SpeakerCurve));
        return true;
    }
    caption = (stereo ? "Convert stereo audiofile to Headphone audiofile "
                      : "Convert surround audiofile to Headphone audiofile ") +
              SourceName;
    if (!RenderSetUpUsable())
        return false;
    FrontDelaySamples = DelayToSamples(WavRate, DelayFront);
    const RArray front = ImpulseOf(&THrtfSet::FrontCurve);
    if (stereo)
    {
        renderer = std::make_unique<THeadphoneStereoRenderer>(front, FrontDelaySamples);
        return true;
    }
    SideDelaySamples = DelayToSamples(WavRate, DelayBack);
    renderer = std::make_unique<THeadphoneSurroundRenderer>(front, ImpulseOf(&THrtfSet::SideCurve),
                                                            FrontDelaySamples, SideDelaySamples);
    return true;
}

bool TStreamConvertJob::FirstPass(TFloatSpool& spool, TPeakScan& peak)
{
    std::string filter;
    if (!PrepareDecoding(filter) || !RoomForSpill())
        return false;
    // The probe's duration; the decoding ffmpeg's own report when the probe told none.
    double duration = Tags.Duration > 0.0 ? Tags.Duration : -1.0;
    TPipeProcess ffmpeg;
    if (!StartDecoder(ffmpeg, filter, duration))
        return false;
    TStreamWavInfo info;
    if (!ReadDecodedHeader(ffmpeg, info))
        return false;
    std::unique_ptr<TBlockRenderer> renderer;
    std::string caption;
    if (!MakeRenderer(renderer, caption))
    {
        ffmpeg.Terminate();
        return false;
    }
    // Kept letter for letter; the decoder's lines keep coming below it.
    PostCaption(LogWindow, caption);
    std::int64_t framesIn = 0;
    if (!RenderDecoded(ffmpeg, renderer.get(), spool, peak, duration, framesIn))
        return false;
    if (StoppedByBreak(ffmpeg, "decoding " + SourceName))
        return false;
    const int status = ffmpeg.WaitOnExit();
    if (BreakRequested())
    {
        FailFirst(ErrStopped, "Stopped by Break while decoding " + SourceName);
        return false;
    }
    if (status != 0)
    {
        FailFirst(DecoderFailCode(),
                  "ffmpeg " + EndText(ffmpeg, status) + " while decoding: " + JoinLines(ffmpeg.LastLines()));
        return false;
    }
    return DecodedLengthAcceptable(static_cast<double>(framesIn) / WavRate, DecoderFailCode());
}

bool TStreamConvertJob::RenderDecoded(TPipeProcess& ffmpeg, TBlockRenderer* renderer, TFloatSpool& spool,
                                      TPeakScan& peak, const double& duration, std::int64_t& framesIn)
{
    const TStageHooks hooks = StageHooks();
    TProgressLines progress(hooks);
    const std::size_t frameBytes = static_cast<std::size_t>(WavChannels) * sizeof(float);
    constexpr int N = RenderBlockFrames;
    std::vector<float> inBlock(static_cast<std::size_t>(N) * WavChannels);
    std::vector<float> outBlock(2 * static_cast<std::size_t>(N));
    int shortBlocks = 0;
    TReadPacer pacer(ffmpeg.DataCapacity());
    for (;;)
    {
        if (StoppedByBreak(ffmpeg, "decoding " + SourceName))
            return false;
        const auto expected = static_cast<std::int64_t>(std::max(0.0, duration) * WavRate);
        if (expected > 0)
            progress.Show(static_cast<int>(std::min<std::int64_t>(99, framesIn * 100 / expected)));
        pacer.BeforeRead(ffmpeg, inBlock.size() * sizeof(float));
        const std::size_t got = ffmpeg.ReadData(inBlock.data(), inBlock.size() * sizeof(float));
        const int n = static_cast<int>(got / frameBytes);
        framesIn += n;
        if (!renderer)
        {
            // Stereo passes through as whole frames.
            spool.Append(inBlock.data(), 2 * static_cast<std::size_t>(n));
            peak.Add(inBlock.data(), 2 * static_cast<std::size_t>(n));
            if (n < N)
                return true;
            continue;
        }
        // The renderers' block loop: one full output block per block read, and after the data two
        // more (the last short block padded with silence, then silence) for the ring-out.
        if (n < N)
            ++shortBlocks;
        renderer->RenderBlock(inBlock.data(), n, outBlock.data());
        spool.Append(outBlock.data(), outBlock.size());
        peak.Add(outBlock.data(), outBlock.size());
        if (n == 0 && shortBlocks >= 2)
            return true;
    }
}

namespace
{
// The second pass in three threads: one reads the rendered floats back, the job's own thread
// dithers them (a serial chain per channel, the pass's real work), one hands the 16-bit samples to
// the sink (a file or the encoder's pipe). Reading and writing are mostly system time, so with
// them beside the chain the pass takes about as long as the dither alone.
class TSecondPassPipeline
{
public:
    static constexpr std::size_t Frames = 65536; // per piece: 512 KiB of floats
    static constexpr int Pieces = 4;             // in flight in each direction

    TSecondPassPipeline(TFloatSpool& spool, std::int64_t frames,
                        const std::function<bool(const void*, std::size_t)>& sink)
        : Spool(spool), TotalFrames(frames), Sink(sink)
    {
        for (int i = 0; i < Pieces; ++i)
        {
            FreeFloats.push_back(std::make_unique<float[]>(2 * Frames));
            FreeSamples.push_back(std::make_unique<std::int16_t[]>(2 * Frames));
        }
        Reader = std::thread([this] { ReadAll(); });
        Writer = std::thread([this] { WriteAll(); });
    }

    ~TSecondPassPipeline() { Stop(); }

    // The next piece of floats in order and its frames; 0 frames at the end or when reading failed.
    std::size_t NextFloats(std::unique_ptr<float[]>& piece)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [this] { return !ReadPieces.empty() || ReadDone || Stopping; });
        if (ReadPieces.empty())
            return 0;
        piece = std::move(ReadPieces.front().first);
        const std::size_t frames = ReadPieces.front().second;
        ReadPieces.pop_front();
        return frames;
    }
    void ReturnFloats(std::unique_ptr<float[]> piece)
    {
        Update([&] { FreeFloats.push_back(std::move(piece)); });
    }

    // A buffer for 16-bit samples; empty when the sink has stopped taking them.
    std::unique_ptr<std::int16_t[]> TakeSampleBuffer()
    {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [this] { return !FreeSamples.empty() || SinkFailed || Stopping; });
        if (SinkFailed || Stopping)
            return nullptr;
        auto buffer = std::move(FreeSamples.front());
        FreeSamples.pop_front();
        return buffer;
    }
    void Write(std::unique_ptr<std::int16_t[]> samples, std::size_t frames)
    {
        Update([&] { WritePieces.emplace_back(std::move(samples), frames); });
    }

    // Waits until everything handed over is written (or the sink failed); stops both threads.
    // True when every piece went to the sink. Rethrows what the reader or the sink threw.
    bool Finish()
    {
        Update([this] { WriteDone = true; });
        if (Writer.joinable())
            Writer.join();
        Stop();
        if (ReadFailure)
            std::rethrow_exception(ReadFailure);
        if (WriteFailure)
            std::rethrow_exception(WriteFailure);
        return !SinkFailed;
    }

    // Ends both threads without waiting for the rest to be written.
    void Stop()
    {
        Update([this] { Stopping = true; });
        if (Reader.joinable())
            Reader.join();
        if (Writer.joinable())
            Writer.join();
    }

    bool ReadFailed() const { return ReadFailure != nullptr; }

private:
    // Changes the shared state under the lock and tells every waiting thread.
    template <class TChange> void Update(TChange change)
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            change();
        }
        Changed.notify_all();
    }

    void ReadAll()
    {
        try
        {
            Spool.Rewind();
            for (std::int64_t done = 0; done < TotalFrames;)
            {
                std::unique_ptr<float[]> piece;
                {
                    std::unique_lock<std::mutex> lock(Lock);
                    Changed.wait(lock, [this] { return !FreeFloats.empty() || Stopping; });
                    if (Stopping)
                        break;
                    piece = std::move(FreeFloats.front());
                    FreeFloats.pop_front();
                }
                const auto want = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(Frames), TotalFrames - done));
                if (Spool.Consume(piece.get(), 2 * want) != 2 * want)
                    throw EFileError("The rendered samples could not be read back");
                done += static_cast<std::int64_t>(want);
                Update([&] { ReadPieces.emplace_back(std::move(piece), want); });
            }
        }
        catch (...)
        {
            ReadFailure = std::current_exception();
        }
        Update([this] { ReadDone = true; });
    }

    void WriteAll()
    {
        for (;;)
        {
            std::unique_ptr<std::int16_t[]> piece;
            std::size_t frames = 0;
            {
                std::unique_lock<std::mutex> lock(Lock);
                Changed.wait(lock, [this] { return !WritePieces.empty() || WriteDone || Stopping; });
                if (WritePieces.empty() || Stopping)
                    return;
                piece = std::move(WritePieces.front().first);
                frames = WritePieces.front().second;
                WritePieces.pop_front();
            }
            bool taken = false;
            try
            {
                taken = Sink(piece.get(), frames * 2 * sizeof(std::int16_t));
            }
            catch (...)
            {
                WriteFailure = std::current_exception();
            }
            Update(
                [&]
                {
                    FreeSamples.push_back(std::move(piece));
                    SinkFailed = SinkFailed || !taken;
                });
            if (!taken)
                return;
        }
    }

    TFloatSpool& Spool;
    const std::int64_t TotalFrames;
    const std::function<bool(const void*, std::size_t)>& Sink;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<float[]>> FreeFloats;
    std::deque<std::pair<std::unique_ptr<float[]>, std::size_t>> ReadPieces;
    std::deque<std::unique_ptr<std::int16_t[]>> FreeSamples;
    std::deque<std::pair<std::unique_ptr<std::int16_t[]>, std::size_t>> WritePieces;
    bool ReadDone = false;
    bool WriteDone = false;
    bool SinkFailed = false;
    bool Stopping = false;
    std::exception_ptr ReadFailure;
    std::exception_ptr WriteFailure;
    std::thread Reader;
    std::thread Writer;
};
} // namespace

bool TStreamConvertJob::SecondPass(TFloatSpool& spool, float gain,
                                   const std::function<bool(const void*, std::size_t)>& sink,
                                   const std::string& wavName)
{
    // Kept letter for letter.
    AnnounceStage("Convert float to wav file " + wavName);
    const std::int64_t frames = spool.Count() / 2;
    // The same header the file writer makes: RF64 when the sizes do not fit 32 bits.
    const auto header = MakeResultWavHeader(frames, WavRate, NeedsRF64(frames));
    if (!sink(header.data(), header.size()))
        return false;
    TDitherStream random = DitherKey != 0 ? TDitherStream(DitherKey) : TDitherStream();
    float errLeft = 0.0f;
    float errRight = 0.0f;
    const TStageHooks hooks = StageHooks();
    TProgressLines progress(hooks);
    TSecondPassPipeline pipeline(spool, frames, sink);
    std::int64_t done = 0;
    while (done < frames)
    {
        if (BreakRequested())
        {
            pipeline.Stop();
            FailFirst(ErrStopped, "Stopped by Break while writing " + wavName);
            return false;
        }
        progress.Show(static_cast<int>(
            std::nearbyint(static_cast<double>(done) / static_cast<double>(frames) * 100.0)));
        std::unique_ptr<float[]> source;
        const std::size_t got = pipeline.NextFloats(source);
        if (got == 0)
            break; // reading failed: Finish tells why
        auto target = pipeline.TakeSampleBuffer();
        if (!target)
        {
            pipeline.ReturnFloats(std::move(source));
            break; // the sink stopped taking samples
        }
        DitherToInt16(source.get(), got, gain, random, errLeft, errRight, target.get());
        pipeline.ReturnFloats(std::move(source));
        pipeline.Write(std::move(target), got);
        done += static_cast<std::int64_t>(got);
    }
    // Rethrows a read-back or write error (EFileError: code 23 where the job catches it).
    const bool written = pipeline.Finish();
    if (!written && BreakRequested())
        FailFirst(ErrStopped, "Stopped by Break while writing " + wavName);
    return written && done == frames;
}

bool TStreamConvertJob::WriteWavResult(TFloatSpool& spool, float gain, const std::string& wavName)
{
    std::string part;
    TFileStream out = CreateResultTemp(wavName, part);
    if (!out.IsOpen())
        return false;
    std::int64_t bytes = 0;
    std::int64_t started = 0; // bytes whose writing to disk has been started
    const bool written = SecondPass(
        spool, gain,
        [&out, &bytes, &started](const void* data, std::size_t count)
        {
            out.Write(data, count);
            bytes += static_cast<std::int64_t>(count);
            // The disk writes begin while the pass goes on, so the flush at the end finds little
            // left to do.
            constexpr std::int64_t Stretch = std::int64_t(32) << 20;
            if (bytes - started >= Stretch)
            {
                ::sync_file_range(out.Descriptor(), started, bytes - started, SYNC_FILE_RANGE_WRITE);
                started = bytes;
            }
            return true;
        },
        wavName);
    if (!written)
        return false; // the part file goes with the job's other temporary files
    out.Commit();     // a full disk that shows only now is a write error too
    return PublishResult(part, wavName);
}

bool TStreamConvertJob::EncodeResult(TFloatSpool& spool, float gain, const std::string& wavName, bool fromWav)
{
    std::string part;
    TFileStream reserved = CreateResultTemp(OutputName, part);
    if (!reserved.IsOpen())
        return false;
    reserved.Close();
    const std::string suffix = Kind == EStreamJobKind::Speaker ? "" : ", audiofile for HeadPhone";
    std::vector<std::string> args = EncodeArguments(fromWav ? AbsolutePath(wavName) : std::string("pipe:0"),
                                                    ExtractFileExt(OutputName), Quality, Tags, suffix);
    args.back() = part;
    const std::string caption = "Convert to flac, mp3 or opus " + (fromWav ? wavName : OutputName);
    const bool clean = fromWav ? RunFFmpeg(args, caption, ErrEncodeFailed, "encoding " + OutputName)
                               : FeedEncoder(spool, gain, std::move(args), caption, wavName);
    if (!clean || !EncodedFileUsable(part, OutputName))
        return false;
    EncodeSucceeded = PublishResult(part, OutputName);
    return EncodeSucceeded;
}

bool TStreamConvertJob::FeedEncoder(TFloatSpool& spool, float gain, std::vector<std::string> args,
                                    const std::string& caption, const std::string& wavName)
{
    args.insert(std::find(args.begin(), args.end(), "-i"), {"-f", "wav"});
    args.insert(args.begin(), {"-nostdin", "-nostats"});
    TPipeProcess encoder;
    encoder.Executable = FFmpegPath.empty() ? FindFFmpeg() : FFmpegPath;
    encoder.Parameters = args;
    encoder.OnLine = [this](const std::string& line) { PostAddLine(LogWindow, line); };
    encoder.Cancelled = [this] { return BreakRequested(); };
    try
    {
        encoder.Execute();
    }
    catch (const std::exception& e)
    {
        FailFirst(ErrEncodeFailed, std::string("Cannot run ffmpeg for encoding: ") + e.what());
        return false;
    }
    const bool fed = SecondPass(
        spool, gain,
        [&encoder](const void* data, std::size_t count) { return encoder.WriteData(data, count); }, wavName);
    if (!fed && (ErrorCode > 0 || StoppedByBreak(encoder, "encoding " + OutputName)))
    {
        encoder.Terminate();
        return false;
    }
    if (fed)
        PostCaption(LogWindow, caption);
    const int status = encoder.WaitOnExit();
    if (BreakRequested())
    {
        FailFirst(ErrStopped, "Stopped by Break while encoding " + OutputName);
        return false;
    }
    if (fed && status == 0)
        return true;
    // It stopped reading or failed at its end: its own last words say why.
    FailFirst(ErrEncodeFailed, std::string(fed ? "The encoder " : "The encoder stopped reading and ") +
                                   EndText(encoder, status) + ": " + JoinLines(encoder.LastLines()));
    return false;
}

} // namespace sonvexa
