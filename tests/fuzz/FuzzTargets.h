// The fuzz targets: each takes one input of any bytes, runs one of the parsers that read outside
// input, and aborts when a property that must hold for every input is broken. libFuzzer drives
// them in the fuzzing build (scripts/fuzz.sh); the normal test run replays their seeds and every
// input kept under tests/fuzz/regressions/<target>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sonvexa::fuzz
{

// A property that fails ends the run the way libFuzzer records as a crash.
#define SONVEXA_FUZZ_CHECK(condition)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// The float WAV header reader on a file of these bytes.
int FuzzWavHeader(const std::uint8_t* data, std::size_t size);
// The .hrtf loader on a file of these bytes, then the renderer set-up and one block of each
// renderer for every set that loads.
int FuzzHrtf(const std::uint8_t* data, std::size_t size);
// The probe report parser on these bytes split into lines, and on a report into which these lines
// came as a tag key (checked against ffprobe's stream list: only the real streams are read).
int FuzzProbeReport(const std::uint8_t* data, std::size_t size);
// The output line splitter fed these bytes in reads of sizes drawn from the first bytes; the lines
// must be the same as with one byte per read.
int FuzzLineSplitter(const std::uint8_t* data, std::size_t size);
// The SOFA path escaping: libavutil's own tokenizers must give the path back exactly.
int FuzzSofaEscape(const std::uint8_t* data, std::size_t size);

// A file whose contents are set per input, without touching the disk (a memory file).
class TMemFile
{
public:
    TMemFile();
    ~TMemFile();
    // Replaces the contents; returns a path that opens the file ("/proc/self/fd/N").
    const std::string& Set(const std::uint8_t* data, std::size_t size);

private:
    int Fd = -1;
    std::string Path;
};

} // namespace sonvexa::fuzz
