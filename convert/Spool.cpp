// The spool: memory chunks under the shared bound, then one unnamed file; and the second pass.
#include "convert/Spool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace sonvexa
{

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

// The second pass in four threads: two read the rendered floats back in turn and prepare them
// (the dither's draws, the gain, each sample's grid: vector work, more than the chains take once
// the floats come from the spill file), the job's own thread runs the two error chains over them
// in order (serial, the pass's real work), one hands the 16-bit samples to the sink (a file or
// the encoder's pipe). With reading, preparing and writing beside the chains the pass takes about
// as long as the chains alone.
class TSecondPassPipeline
{
public:
    static constexpr std::size_t Frames = 65536; // per piece: 512 KiB of floats
    static constexpr int Pieces = 6;             // in flight in each direction
    static constexpr int ReaderCount = 2;

    // The draws start at `random`'s position; the caller moves the stream on after the pass.
    TSecondPassPipeline(TFloatSpool& spool, std::int64_t frames, float gain, const TDitherStream& random,
                        const std::function<bool(const void*, std::size_t)>& sink)
        : Spool(spool), TotalFrames(frames), Gain(gain), Key(random.Key()), FirstDraw(random.Position()),
          Sink(sink)
    {
        Spool.Rewind(); // before any reader starts
        for (int i = 0; i < Pieces; ++i)
        {
            FreePrepared.push_back(std::make_unique<TPreparedFrames>());
            FreeSamples.push_back(std::make_unique<std::int16_t[]>(2 * Frames));
        }
        for (std::thread& reader : Readers)
            reader = std::thread([this] { ReadAll(); });
        Writer = std::thread([this] { WriteAll(); });
    }

    ~TSecondPassPipeline() { Stop(); }

    // The next prepared piece in order and its frames; 0 frames at the end or when reading failed.
    std::size_t NextPrepared(std::unique_ptr<TPreparedFrames>& piece)
    {
        std::unique_lock<std::mutex> lock(Lock);
        const auto next = [this]
        {
            return std::find_if(ReadPieces.begin(), ReadPieces.end(),
                                [this](const auto& read) { return read.first == NextToTake; });
        };
        Changed.wait(lock,
                     [&] { return next() != ReadPieces.end() || ReadersDone == ReaderCount || Stopping; });
        const auto found = next();
        if (found == ReadPieces.end())
            return 0;
        piece = std::move(found->second);
        ReadPieces.erase(found);
        ++NextToTake;
        return piece->Frames;
    }
    void ReturnPrepared(std::unique_ptr<TPreparedFrames> piece)
    {
        Update([&] { FreePrepared.push_back(std::move(piece)); });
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
        for (std::thread& reader : Readers)
            if (reader.joinable())
                reader.join();
        if (Writer.joinable())
            Writer.join();
    }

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

    // One of the readers: takes the next piece of the spool (in turn with the other), prepares it
    // and hands it over with its number.
    void ReadAll()
    {
        const auto floats = std::make_unique<float[]>(2 * Frames);
        try
        {
            for (;;)
            {
                std::unique_ptr<TPreparedFrames> piece;
                {
                    std::unique_lock<std::mutex> lock(Lock);
                    Changed.wait(lock, [this] { return !FreePrepared.empty() || Stopping || ReadFailure; });
                    if (Stopping || ReadFailure)
                        break;
                    piece = std::move(FreePrepared.front());
                    FreePrepared.pop_front();
                }
                std::uint64_t number = 0;
                std::int64_t first = 0;
                std::size_t want = 0;
                {
                    std::lock_guard<std::mutex> reading(ReadLock);
                    if (FramesRead >= TotalFrames)
                        break; // the piece goes with this thread
                    want = static_cast<std::size_t>(
                        std::min<std::int64_t>(static_cast<std::int64_t>(Frames), TotalFrames - FramesRead));
                    if (Spool.Consume(floats.get(), 2 * want) != 2 * want)
                        throw EFileError("The rendered samples could not be read back");
                    first = FramesRead;
                    FramesRead += static_cast<std::int64_t>(want);
                    number = PiecesRead++;
                }
                piece->Prepare(floats.get(), want, Gain, Key,
                               FirstDraw + 4 * static_cast<std::uint64_t>(first));
                Update([&] { ReadPieces.emplace_back(number, std::move(piece)); });
            }
        }
        catch (...)
        {
            Update(
                [this]
                {
                    if (!ReadFailure)
                        ReadFailure = std::current_exception();
                });
        }
        Update([this] { ++ReadersDone; });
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
    const float Gain;
    const std::uint64_t Key;
    const std::uint64_t FirstDraw;
    const std::function<bool(const void*, std::size_t)>& Sink;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<TPreparedFrames>> FreePrepared;
    std::deque<std::pair<std::uint64_t, std::unique_ptr<TPreparedFrames>>> ReadPieces; // by number
    std::uint64_t NextToTake = 0; // the job's thread takes the pieces in this order
    std::mutex ReadLock;          // the spool is read by one reader at a time, in order:
    std::int64_t FramesRead = 0;  //   these two under it
    std::uint64_t PiecesRead = 0;
    std::deque<std::unique_ptr<std::int16_t[]>> FreeSamples;
    std::deque<std::pair<std::unique_ptr<std::int16_t[]>, std::size_t>> WritePieces;
    int ReadersDone = 0;
    bool WriteDone = false;
    bool SinkFailed = false;
    bool Stopping = false;
    std::exception_ptr ReadFailure;
    std::exception_ptr WriteFailure;
    std::thread Readers[ReaderCount];
    std::thread Writer;
};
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
                OpenFile();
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

void TFloatSpool::OpenFile()
{
    // Beyond the bound: one file without a name in the temporary directory, so nothing is left
    // behind whatever happens to the program.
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
        throw EFileError("Cannot make a temporary file in " + Directory + ": " + std::strerror(errno));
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

TWavPassResult WriteWavPass(TFloatSpool& spool, float gain, std::int32_t rate, TDitherStream& random,
                            const TByteSink& sink, const TStageHooks& hooks)
{
    TWavPassResult result;
    result.Frames = spool.Count() / 2;
    // RF64 when the sizes do not fit 32 bits.
    const auto header = MakeResultWavHeader(result.Frames, rate, NeedsRF64(result.Frames));
    if (!sink(header.data(), header.size()))
    {
        result.Refused = true;
        return result;
    }
    float errLeft = 0.0f;
    float errRight = 0.0f;
    TProgressLines progress(hooks);
    TSecondPassPipeline pipeline(spool, result.Frames, gain, random, sink);
    const auto breakRequested = [&hooks] { return hooks.BreakRequested && hooks.BreakRequested(); };
    while (result.Written < result.Frames)
    {
        if (breakRequested())
        {
            pipeline.Stop();
            result.Stopped = true;
            return result;
        }
        progress.Show(static_cast<int>(std::nearbyint(static_cast<double>(result.Written) /
                                                      static_cast<double>(result.Frames) * 100.0)));
        std::unique_ptr<TPreparedFrames> source;
        const std::size_t got = pipeline.NextPrepared(source);
        if (got == 0)
            break; // reading failed: Finish tells why
        auto target = pipeline.TakeSampleBuffer();
        if (!target)
        {
            pipeline.ReturnPrepared(std::move(source));
            break; // the sink stopped taking samples
        }
        source->Dither(errLeft, errRight, target.get());
        random.Skip(4 * static_cast<std::uint64_t>(got));
        pipeline.ReturnPrepared(std::move(source));
        pipeline.Write(std::move(target), got);
        result.Written += static_cast<std::int64_t>(got);
    }
    // Rethrows a read-back or write error.
    result.Refused = !pipeline.Finish();
    result.Stopped = result.Refused && breakRequested();
    return result;
}

} // namespace sonvexa
