// Loudness metering after ITU-R BS.1770-4 and EBU R128 (Tech 3341, Tech 3342), and the pure
// helpers that turn one measurement into a normalisation gain and into gain tags.
//
// The meter is fed interleaved 32-bit float frames (full scale = 1.0) block by block, in pieces of
// any size, and can be asked for its readings at any time. It keeps constant memory apart from
// the history of gating blocks (two doubles per 100 ms of input: about 0.6 MB for an hour).
// Pieces of any size give the same readings as one call.
//
// Levels are in LUFS (= LKFS), ranges in LU, peaks in dBTP / dBFS (20 log10 of the linear value).
// A reading that does not exist yet or at all (silence, or less input than its window) is
// -infinity (use std::isinf); a linear peak of silence is 0.
//
// Threads: a meter belongs to the thread that feeds it; the free functions are pure and safe on
// any thread. Nothing here reads the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// Everything one measurement yields; see TLoudnessMeter for each figure's definition.
struct TLoudnessResult
{
    double Integrated = 0;       // LUFS, gated
    double Range = 0;            // LU (loudness range); 0 when fewer than two short-term values pass
    double TruePeak = 0;         // dBTP
    double SamplePeak = 0;       // dBFS
    double TruePeakLinear = 0;   // the same two peaks as linear magnitudes (1.0 = full scale)
    double SamplePeakLinear = 0; //
    double MaxMomentary = 0;     // LUFS, highest momentary reading
    double MaxShortTerm = 0;     // LUFS, highest short-term reading
};

class TLoudnessMeter
{
public:
    // sampleRate in Hz, 8000 .. 768000; channels 1 .. 32. Channel weights follow the channel
    // count in ffmpeg's default order: 1, 2 and 3 channels all 1.0; 5 (L R C Ls Rs) 1, 1, 1,
    // 1.41, 1.41; 6 (L R C LFE Ls Rs) 1, 1, 1, 0, 1.41, 1.41; 8 (L R C LFE Ls Rs Lss Rss) as 6
    // with the side pair at 1.41; any other count all 1.0. Throws std::invalid_argument.
    TLoudnessMeter(int sampleRate, int channels);
    // Explicit weights, one per channel (0 excludes a channel from the loudness; every channel
    // still counts for the peaks). Throws std::invalid_argument for a bad rate, an empty or too
    // long list, or a negative or non-finite weight.
    TLoudnessMeter(int sampleRate, const std::vector<double>& channelWeights);
    ~TLoudnessMeter();
    TLoudnessMeter(TLoudnessMeter&&) noexcept;
    TLoudnessMeter& operator=(TLoudnessMeter&&) noexcept;
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    // Measures `frames` frames of Channels() interleaved samples. Non-finite samples are not
    // checked for; they make the readings non-finite.
    void Add(const float* interleaved, std::size_t frames);

    int SampleRate() const;
    int Channels() const;
    std::uint64_t Frames() const; // frames measured so far

    // The K-weighted, channel-weighted mean square of the last complete 400 ms block (updated every
    // 100 ms of input), as loudness. The K-weighted signal is counted two frames late (the filter
    // runs both stages at once), which moves every block border by two frames.
    double Momentary() const;
    // The same over the last complete 3 s (updated every 100 ms).
    double ShortTerm() const;
    // Over every complete 400 ms block (75 % overlap, so one every 100 ms): blocks at or below -70
    // LUFS are dropped, then blocks at or below (the loudness of the remaining blocks' mean - 10 LU);
    // the loudness of the mean of what remains.
    double Integrated() const;
    // Tech 3342: the short-term readings (one every 100 ms, the last ones taken while 1.5 s of
    // silence is imagined after the input); those below -70 LUFS are dropped, then those below (the
    // loudness of the remaining readings' mean - 20 LU); the 95th minus the 10th percentile of what
    // remains, nearest rank. 0 when fewer than two readings remain.
    double LoudnessRange() const;
    // Highest magnitude of the signal 4x oversampled with the 48-tap interpolator of BS.1770-4
    // Annex 2, and never below the sample peak; the oversampler's tail after the last frame
    // included. Linear.
    double TruePeak() const;
    double SamplePeak() const; // highest |sample|, linear
    double MaxMomentary() const;
    double MaxShortTerm() const;

    TLoudnessResult Result() const;

private:
    struct TState;
    std::unique_ptr<TState> State;
};

// Loudness (LUFS) of a K-weighted channel-weighted mean square: -0.691 + 10 log10(meanSquare).
double LoudnessOfMeanSquare(double meanSquare);
// 20 log10(linear); -infinity for 0.
double LinearToDb(double linear);

// One K-weighting stage: y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2] - A1 y[n-1] - A2 y[n-2].
struct TBiquad
{
    double B0, B1, B2, A1, A2;
};
// The two K-weighting stages for a sample rate (Hz, above 3400): the high shelf and the high pass,
// each the bilinear transform of its analog prototype, so that 48000 Hz gives the coefficients
// printed in BS.1770-4.
TBiquad KWeightingShelf(int sampleRate);
TBiquad KWeightingHighPass(int sampleRate);

// The one linear gain that brings a measured file to a target loudness without its true peak
// passing a ceiling: the lower of 10^((target - integrated) / 20) and 10^((ceiling - truePeak) / 20).
struct TNormalisationGain
{
    double Gain = 1;            // linear, to multiply every sample with
    double TargetGainDb = 0;    // what the target alone asks (dB); +infinity for silence
    double CeilingGainDb = 0;   // what the ceiling allows (dB); +infinity for silence
    bool LimitedByPeak = false; // the ceiling, not the target, decided Gain
};
// integratedLufs and truePeakDbtp as measured (-infinity for silence), targetLufs and ceilingDbtp
// as chosen. Silence (no integrated loudness) gets Gain 1: there is nothing to bring to a level.
TNormalisationGain NormalisationGain(double integratedLufs, double truePeakDbtp, double targetLufs,
                                     double ceilingDbtp);

// ReplayGain 2.0 reference level and the opus R128 reference.
constexpr double ReplayGainReferenceLufs = -18.0;
constexpr double R128ReferenceLufs = -23.0;

// REPLAYGAIN_TRACK_GAIN: (-18 - integrated) with two decimals, a point, a space and "dB"; a minus
// sign when negative, no plus sign: "-6.52 dB", "3.10 dB", "0.00 dB". Silence (integrated
// -infinity) gives "0.00 dB".
std::string ReplayGainTrackGain(double integratedLufs);
// REPLAYGAIN_TRACK_PEAK: the linear peak with six decimals and a point: "0.988831", "1.258925".
// The program passes the true peak (TruePeakLinear).
std::string ReplayGainTrackPeak(double linearPeak);
// R128_TRACK_GAIN for opus: (-23 - integrated) in Q7.8 (1/256 dB steps), rounded to the nearest
// step (halves away from zero) and clamped to -32768 .. 32767. Silence gives 0.
int R128TrackGainQ78(double integratedLufs);
// The same as decimal text: "-1669", "0", "768".
std::string R128TrackGain(double integratedLufs);

} // namespace sonvexa
