// The spool between the two passes of every conversion, and the second pass itself. The rendered
// stereo floats wait in memory up to a bound shared by all jobs of the process, beyond it in one
// unnamed temporary file; the second pass reads them back and hands the 16-bit WAV to a sink (a
// file, or an encoder's pipe).
//
// Threads: the bound functions may be called from any thread. One spool belongs to one thread at a
// time. WriteWavPass runs on the calling thread and adds two helper threads of its own that end
// before it returns. Failures throw EFileError; nothing here holds on to what it is given.
#pragma once

#include "convert/ConversionJob.h"
#include "convert/FloatToWav.h"
#include "convert/Render.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// Bytes of rendered floats that all spools of the process together keep in memory; beyond it
// they go to their temporary files. Default 256 MiB. Any thread (tests lower it).
void SetStreamMemoryBound(std::int64_t bytes);
std::int64_t StreamMemoryBound();
// The bound divided by the job slots (SetStreamJobSlots): what one spool may keep in memory.
std::int64_t StreamSpoolShare();
// Bytes of temporary disk a job may need for rendered stereo floats beyond `memoryShare`, with a
// margin; 0 when they fit in memory or the duration is unknown. Pure.
std::int64_t SpillEstimate(double durationSeconds, int rateHz, std::int64_t memoryShare);

// Interleaved floats kept for a second pass: in memory while the shared bound allows, the rest in
// one temporary file in `tempDirectory` that has no name (it vanishes with the descriptor, also
// when the program is killed). One thread at a time. Throws EFileError when the file cannot be
// made or written.
class TFloatSpool
{
public:
    explicit TFloatSpool(std::string tempDirectory);
    ~TFloatSpool();
    TFloatSpool(const TFloatSpool&) = delete;
    TFloatSpool& operator=(const TFloatSpool&) = delete;

    void Append(const float* samples, std::size_t count);
    std::int64_t Count() const { return Total; }      // samples appended
    std::int64_t FileBytes() const { return OnDisk; } // bytes that went to the file
    // Reads the samples back in order, from the start after Rewind (not after Consume).
    void Rewind();
    std::size_t Read(float* out, std::size_t count);
    // Read for the last time: what has been read is given back (memory to the shared bound, file
    // space to the disk) as the reading goes on.
    std::size_t Consume(float* out, std::size_t count);

private:
    std::string Directory;
    struct TChunkFree
    {
        void operator()(float* chunk) const;
    };
    std::vector<std::unique_ptr<float[], TChunkFree>> Chunks; // full but the last
    std::int64_t Reserved = 0;                                // bytes of the shared bound held by this spool
    std::int64_t Total = 0;
    std::int64_t InMemory = 0; // samples in Chunks
    std::int64_t OnDisk = 0;
    int Fd = -1;
    std::int64_t ReadAt = 0; // samples read back
    bool Released = false;   // Consume has given memory or file space back
    void OpenFile();
};

struct TWavPassResult
{
    std::int64_t Frames = 0;  // stereo frames in the spool: what the header states
    std::int64_t Written = 0; // frames handed to the sink
    bool Stopped = false;     // Break stopped the pass
    bool Refused = false;     // the sink took no more
};

// The second pass: the header of a 16-bit stereo WAV of the spool's frames at `rate` (RF64 when
// NeedsRF64), then the samples dithered with `gain` from `random` (DitherToInt16), handed to `sink`
// in order. Posts "0%" and every change of the percentage through `hooks` and stops at a Break
// before the next piece. The spool is consumed. Throws EFileError when the spool cannot be read
// back, and what the sink throws.
TWavPassResult WriteWavPass(TFloatSpool& spool, float gain, std::int32_t rate, TDitherStream& random,
                            const TByteSink& sink, const TStageHooks& hooks);

} // namespace sonvexa
