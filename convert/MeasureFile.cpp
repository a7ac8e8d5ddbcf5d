/*
 * Runs ffmpeg as a child that decodes the file's audio to a float WAV on its standard output,
 * reads that WAV's header, then streams the frames into a loudness meter until the pipe ends. Only
 * after the pipe is drained does it wait for the exit, check cancel before the exit status, and
 * hand back the meter's result.
 */
#include "convert/MeasureFile.h"

#include "convert/StreamRoad.h"
#include "platform/PipeProcess.h"

#include <exception>
#include <vector>

namespace sonvexa
{

std::vector<std::string> MeasureArguments(const std::string& fileName)
{
    return {"-nostdin", "-hide_banner", "-nostats",  "-i", fileName, "-vn",   "-sn",
            "-dn",      "-acodec",      "pcm_f32le", "-f", "wav",    "pipe:1"};
}

namespace
{
// Feeds the decoded floats into `meter` until the pipe ends.
void MeterPipe(TPipeProcess& ffmpeg, TLoudnessMeter& meter, int channels)
{
    // Room for 8192 frames; a read may end partway through a frame.
    std::vector<float> block(static_cast<std::size_t>(channels) * 8192);
    std::size_t kept = 0; // bytes of a frame cut by the last read
    for (;;)
    {
        auto* bytes = reinterpret_cast<char*>(block.data());
        const std::size_t got = ffmpeg.ReadData(bytes + kept, block.size() * sizeof(float) - kept);
        const std::size_t have = kept + got;
        const std::size_t frameBytes = static_cast<std::size_t>(channels) * sizeof(float);
        // Only whole frames go to the meter: with 2 channels (8 bytes a frame) and 100 bytes held,
        // 12 frames go and 4 bytes move to the front.
        meter.Add(block.data(), have / frameBytes);
        kept = have % frameBytes;
        std::copy(bytes + have - kept, bytes + have, bytes);
        // A read of 0 bytes is the end; a cut frame still held then is dropped.
        if (got == 0)
            return;
    }
}
} // namespace

bool MeasureFileLoudness(const std::string& ffmpeg, const std::string& fileName, TLoudnessResult& result,
                         std::string& error, const std::function<bool()>& cancelled)
{
    TPipeProcess decoder;
    decoder.Executable = ffmpeg;
    decoder.Parameters = MeasureArguments(fileName);
    decoder.Cancelled = cancelled;
    try
    {
        decoder.Execute();
        TStreamWavInfo info;
        if (!ReadStreamWavHeader([&decoder](void* p, std::size_t n) { return decoder.ReadData(p, n); }, info))
        {
            decoder.Terminate();
            // A header read but refused still carries its channel count, which picks the message.
            error = info.Channels > 0
                        ? "it has " + std::to_string(info.Channels) + " channels; 2 to 6 are measured"
                        : "ffmpeg cannot decode its audio";
            return false;
        }
        TLoudnessMeter meter(info.Rate, info.Channels);
        MeterPipe(decoder, meter, info.Channels);
        const int status = decoder.WaitOnExit();
        // Checked before the status, so a child ended by a cancel reports "interrupted", not its
        // exit status.
        if (cancelled && cancelled())
        {
            error = "interrupted";
            return false;
        }
        if (status != 0)
        {
            const std::vector<std::string> last = decoder.LastLines();
            error = "ffmpeg ended with exit status " + std::to_string(status) +
                    (last.empty() ? std::string() : ": " + last.back());
            return false;
        }
        result = meter.Result();
        return true;
    }
    catch (const std::exception& e)
    {
        // The child is ended so it does not outlive the failed call.
        decoder.Terminate();
        error = e.what();
        return false;
    }
}

} // namespace sonvexa
