// The designer's test sound: the chosen test bands turned into a 0/1 gain per FFT bin, and a
// band-limited beep placed at a virtual speaker, first on the left and then mirrored on the right,
// with the far ear filtered by the HRTF impulse response and delayed by the interaural delay. The
// result is raw interleaved stereo 32-bit floats (little-endian, no header).
//
// Threads: plain functions without state, safe on any thread; the designer runs them on its GUI
// thread, and they touch no window.
// Failure: GenerateTestSignal throws EFileError when the raw file cannot be written, and it and
// MakeTestPlacement throw EFftError for a gain count that is not a power of two plus one and
// std::invalid_argument for a negative delay; BandsToGains answers false when there are no bands.
// Ownership: everything is returned by value or written into the caller's arrays; the raw file
// belongs to the caller.
#pragma once

#include "dsp/Fft.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sonvexa
{

// One test band: centre frequency and width, both in Hz.
struct band
{
    std::int32_t Freq;
    std::int32_t Width;
};

// Silent frames after each placement of the beep.
constexpr int TestGapFrames = 12288;

// Sets every gain to 0, then to 1.0 the bins each band covers: centre bin round((L-1)*2f/rate),
// round(width / bin width) bins (at least 1) around it, bins outside 0 .. L-1 skipped. `gains`
// must already hold BeepSize+1 entries (L). False, with every gain 0, when there are no bands.
bool BandsToGains(const std::vector<band>& bands, RArray& gains, int sampleRate);

// The sizes of one test signal. F = 2 * (gains - 1) (beep and FFT size), D = delay in samples,
// C = 65 (impulse length), Len = 2 (D + C) + F samples per placement, BlockFrames = 2 (Len + 12288),
// Repeats = round(rate * length) div (2F + 24576), the product in 32-bit float (0 when negative).
struct TTestSignalSizes
{
    int F = 0;
    int D = 0;
    int C = 0;
    long long Len = 0;
    long long BlockFrames = 0;
    long long Repeats = 0;
};
TTestSignalSizes TestSignalSizes(std::size_t gainCount, float delay, int sampleRate, float testLength);

// What GenerateTestSignal needs besides the gains and the curve.
struct TTestSignalInput
{
    float Delay = 0.0f; // seconds: the front delay for the front test, the side delay for the side test
    int SampleRate = 44100;
    float TestLength = 5.0f; // seconds
    bool WhiteNoise = true;  // source: uniform noise in [-0.5, 0.5), else a unit impulse in the middle
    bool HalfPulse = false;  // keep only the second half of the beep
    // The near ear's own filter (65 entries, e.g. the back speaker's shading); empty: the near ear
    // hears the beep itself. The far ear is filtered from the beep either way.
    RArray NearCurve;
};

// Writes (creating or replacing) `rawFile`: the block of BlockFrames frames (near, far) for a source
// on the left, 12288 silent frames, (far, near) for a source on the right, 12288 silent frames,
// Repeats times, all from one buffer. `gains` has BeepSize+1 entries (BeepSize a power of two, at
// least 8); `curve` 65 entries (FrontCurve/SideCurve at the test rate). The delay must give
// 0 <= D (std::invalid_argument otherwise). Throws EFileError when the file cannot be written and
// EFftError for a gain count that is no power of two plus one. Returns the sizes it used.
TTestSignalSizes GenerateTestSignal(const RArray& gains, const RArray& curve, const TTestSignalInput& input,
                                    const std::string& rawFile);

// The beep alone (F samples after band limiting, half pulse and window) and the two ear channels
// of one placement (Len samples each): what GenerateTestSignal writes, for inspection.
struct TTestPlacement
{
    RArray Beep;
    RArray Near;
    RArray Far;
};
TTestPlacement MakeTestPlacement(const RArray& gains, const RArray& curve, const TTestSignalInput& input);

} // namespace sonvexa
