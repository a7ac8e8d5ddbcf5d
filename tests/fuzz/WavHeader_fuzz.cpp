/*
 * Runs the float WAV header parser on the input, held in one reused memory file, and checks that
 * an accepted header agrees with the input's size.
 */
#include "FuzzTargets.h"

#include "convert/ConversionJob.h"

namespace sonvexa::fuzz
{

int FuzzWavHeader(const std::uint8_t* data, std::size_t size)
{
    static TMemFile file;
    TFileStream stream = TFileStream::OpenRead(file.Set(data, size));
    TWavHeaderInfo info;
    const bool accepted = ParseFloatWavHeader(stream, info);
    if (accepted)
    {
        SONVEXA_FUZZ_CHECK(info.Channels >= 2 && info.Channels <= 6);
        SONVEXA_FUZZ_CHECK(!info.Unfinished);
        SONVEXA_FUZZ_CHECK(info.DataOffset >= 12 && static_cast<std::size_t>(info.DataOffset) <= size);
        // Samples run from the data offset to the end of the input: 100 input bytes with offset 44
        // give 56.
        SONVEXA_FUZZ_CHECK(info.SampleBytes == static_cast<std::int64_t>(size) - info.DataOffset);
        SONVEXA_FUZZ_CHECK(info.FrameCount != 0 || info.SampleBytes == 0);
    }
    if (info.Unfinished)
        SONVEXA_FUZZ_CHECK(!accepted && info.SampleBytes > 0);
    return 0;
}

} // namespace sonvexa::fuzz
