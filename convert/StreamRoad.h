// The headless converter's streamed road: ffmpeg decodes (and expands 3 to 5 channels with the
// same pan filters, or sofalizes) into a pipe that the job reads block by block while ffmpeg runs;
// the same renderers consume the blocks and the peak is found on the way. The rendered floats wait
// for the second pass in memory up to a bound shared by all jobs of the process, beyond it in one
// unnamed temporary file; the second pass writes the 16-bit WAV or feeds the encoder through a pipe.
// Given the same input, mode, HRTF and dither key the result is byte for byte the one the
// stage-by-stage road writes.
//
// Results are published under their final names only when complete: they are written under a
// hidden temporary name in the output folder and renamed at the end.
//
// The spool and the pure pieces may be used from any thread; one spool belongs to one thread at a
// time.
#pragma once

#include "convert/ConversionJob.h"
#include "convert/FloatToWav.h"
#include "platform/PipeProcess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

class TBlockRenderer;

enum class EStreamJobKind
{
    Headphone,
    Speaker,
    Sofa
};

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
};

// What the streamed WAV header tells.
struct TStreamWavInfo
{
    int Channels = 0;
    int Rate = 0;
    std::uint32_t ChannelMask = 0; // speaker positions of an extensible header; 0 when not given
};
// Reads a WAV header that ffmpeg writes into a pipe (sizes unknown): "RIFF", "WAVE", chunks up to
// "data". True for 32-bit float samples, 2 to 6 channels. `read` returns the bytes it could get.
bool ReadStreamWavHeader(const std::function<std::size_t(void*, std::size_t)>& read, TStreamWavInfo& info);

// "  Duration: 01:02:03.45, start: ..." -> 3723.45; -1 when the line tells no duration.
double DurationOfReportLine(const std::string& line);

// The ffmpeg command of the streamed road: decoding at rateText, then `filter` (may be empty),
// 32-bit float WAV on standard output.
// audioStream >= 0 decodes that audio stream ("-map 0:a:N") instead of ffmpeg's choice.
std::vector<std::string> StreamDecodeArguments(const std::string& sourceName, const std::string& rateText,
                                               const std::string& filter, int audioStream = -1);
// The filter chain of a job kind for a source of `channels` (and `lfe`) decoded at rateText; ""
// when none is needed. For a layout without a 5.1 mapping (or a sofalizer source outside 2 to 6
// channels) `ok` is false.
std::string StreamFilter(EStreamJobKind kind, int channels, int lfe, const std::string& rateText,
                         const std::string& sofalizerFilter, bool& ok);

// The filter chain for a source of seven or eight channels in `layout`: resampling, exactly the
// layout's channel order, and for the sofalizer every speaker placed by its channel index.
std::string WideStreamFilter(EStreamJobKind kind, const TWideLayout& layout, const std::string& rateText,
                             const std::string& sofalizerFilter);

// A conversion job on the streamed road: the same job contract as the stage-by-stage one (fields,
// captions, error codes, retries, part files and publishing, the end message and the outcome);
// only Execute and its steps differ. Runs on the job's own thread like every job; the second pass
// adds two helper threads of its own that end before it returns. Failures are the job's
// ErrorCode, never exceptions leaving Execute.
class TStreamConvertJob : public TConversionJob
{
public:
    TStreamConvertJob(EStreamJobKind kind, TJobHost& Host, std::string SourceName, std::string OutputName,
                      const TJobSettings& Settings);

    void Execute() override;

    const EStreamJobKind Kind;
    // After the run: bytes of rendered floats that went to the temporary file.
    std::int64_t SpilledBytes = 0;

private:
    // Each step below returns false when the job cannot go on; ErrorCode is then set and the
    // reason posted.
    bool NamesUsable(const std::string& wavName, bool wavOutput, bool keepWav);
    void StreamRoad(const std::string& wavName, bool wavOutput, bool keepWav);
    // Decoding and rendering into the spool.
    bool FirstPass(TFloatSpool& spool, TPeakScan& peak);
    bool PrepareDecoding(std::string& filter);
    // Waits, like the stage-by-stage road, for the room the spill file may need.
    bool RoomForSpill();
    bool StartDecoder(TPipeProcess& ffmpeg, const std::string& filter, double& duration);
    bool ReadDecodedHeader(TPipeProcess& ffmpeg, TStreamWavInfo& info);
    bool MakeRenderer(std::unique_ptr<TBlockRenderer>& renderer, std::string& caption);
    bool RenderDecoded(TPipeProcess& ffmpeg, TBlockRenderer* renderer, TFloatSpool& spool, TPeakScan& peak,
                       const double& duration, std::int64_t& framesIn);
    // The 16-bit WAV (header and dithered samples) into `sink`; false when the sink refused or
    // Break stopped it. Throws EFileError when the spool cannot be read back or the sink throws.
    bool SecondPass(TFloatSpool& spool, float gain, const std::function<bool(const void*, std::size_t)>& sink,
                    const std::string& wavName);
    bool WriteWavResult(TFloatSpool& spool, float gain, const std::string& wavName);
    // The encoded result, from the published WAV (fromWav) or fed straight from the second pass.
    bool EncodeResult(TFloatSpool& spool, float gain, const std::string& wavName, bool fromWav);
    bool FeedEncoder(TFloatSpool& spool, float gain, std::vector<std::string> args,
                     const std::string& caption, const std::string& wavName);
    bool DecoderFailed(TPipeProcess& ffmpeg, const std::string& what);
    // True (child stopped, code 22) when Break was pressed.
    bool StoppedByBreak(TPipeProcess& child, const std::string& doing);
    std::int32_t DecoderFailCode() const;
    // With several audio streams, the layout of the one ffmpeg actually decodes (the probe may
    // have described another): read from the head of a decoding run that is then stopped.
    void ReadDecodedLayout();
    bool Expanding = false; // the decoder also spreads 3 to 5 channels over 5.1
};

} // namespace sonvexa
