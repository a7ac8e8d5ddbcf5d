// Where a conversion's finished 16-bit WAV stream may go instead of a WAV file: a taker that uses
// the track as it is made (the film copy takes it as its new track while the conversion's second
// pass runs, so the copy is not a step after the conversion).
//
// Threads: Begin and Finish are called on the job's thread; Write on the second pass's writing
// thread, one call at a time and never beside Begin or Finish. A sink serves one job once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sonvexa
{

class TTrackSink
{
public:
    virtual ~TTrackSink() = default;
    // The WAV that will come: stereo 16-bit at `rate`, `frames` frames. `stopped` is asked while a
    // write waits (a Break). "" when the taker is ready, else why it cannot take the track (the
    // job fails with it and calls Finish(false)).
    virtual std::string Begin(int rate, std::int64_t frames, std::function<bool()> stopped) = 0;
    // The next bytes of the WAV stream, its header first. False when the taker stopped taking.
    virtual bool Write(const void* data, std::size_t count) = 0;
    // The stream is complete (true) or abandoned (false). The taker's finished result, a part
    // file beside the job's output that the job publishes under its final name; or "" with
    // `error` (nothing of it is left then; no error when abandoned).
    virtual std::string Finish(bool complete, std::string& error) = 0;
};

} // namespace sonvexa
