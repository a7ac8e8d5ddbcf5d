// The level of a conversion result: how the rendered stereo is measured in the pass that finds its
// peak, the one linear gain the WAV writer then applies (the peak at 32766 as ever, or a chosen
// integrated loudness held under a true-peak ceiling), the log lines about it, the closing
// loudness line, the gain tags of encoded results, and the two pieces that act before rendering:
// a lift of the centre channel and the AC-3 / E-AC-3 decoder's dynamic range.
//
// Threads: the free functions are pure and safe on any thread; a TLevelScan or a lifting renderer
// belongs to the thread that feeds it (the job's own). Nothing here reads the process locale.
// Errors: the parsing helpers return false or a message; nothing here throws but
// TLevelScan::Start (std::invalid_argument for a rate the meter refuses) and std::bad_alloc.
#pragma once

#include "convert/FloatToWav.h"
#include "convert/LevelSettings.h"
#include "convert/Render.h"
#include "dsp/Loudness.h"

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

// A decibel or LUFS figure as text: "-16", "-18.5", "+3" forms with a point; false for anything
// else (a comma, trailing text, not finite).
bool ParseLevelNumber(const std::string& text, double& value);
// "" when the settings are usable, else a sentence saying which value is out of which range.
std::string CheckLevelSettings(const TLevelSettings& settings);
// "mastered" / "night" (and "decoder"); false for other words.
bool ParseDynamicRange(const std::string& word, EDynamicRange& range);
std::string DynamicRangeWord(EDynamicRange range); // "decoder", "mastered", "night"

// The first pass: the peak exactly as the WAV writer takes it, and the loudness meter beside it
// on the same interleaved stereo samples.
class TLevelScan
{
public:
    // Before the first Add: the rate of the rendered stereo (Hz).
    void Start(int rate);
    // `count` interleaved stereo samples (count / 2 frames; an odd last sample only counts for the
    // peak, as the writer's own scan does).
    void Add(const float* samples, std::size_t count);
    const TPeakScan& Peak() const { return PeakScan; }
    bool Measured() const { return Meter != nullptr; }
    TLoudnessResult Loudness() const; // of the rendered floats (full scale 1.0)

private:
    TPeakScan PeakScan;
    std::unique_ptr<TLoudnessMeter> Meter;
    float Odd = 0.0f;
    bool HaveOdd = false;
};

// What the writer does with one file.
struct TLevelDecision
{
    float WavGain = 0.0f;         // multiplies every float on its way to 16 bits
    TLoudnessResult Result;       // the result's figures: the measurement moved by WavGain
    bool HeldByCeiling = false;   // loudness normalisation stopped short of the target
    std::vector<std::string> Log; // what the log says before the WAV is written
};
// Peak normalisation gives exactly GainForPeak(scan.Peak().Peak()). Loudness normalisation gives
// the lower of what the target and the ceiling allow (NormalisationGain), times 32768.
TLevelDecision DecideLevel(const TLevelScan& scan, const TLevelSettings& settings);

// The closing line of a result's log and of sonvexa-convert's report:
// "Loudness: -16.0 LUFS integrated, 5.2 LU range, -1.3 dBTP true peak". Silence reads
// "Loudness: silence (no integrated loudness), 0.0 LU range, -inf dBTP true peak".
std::string LoudnessLine(const TLoudnessResult& result);
constexpr const char* LoudnessLinePrefix = "Loudness: ";

// Encoder arguments that write the gain tags of `result` into an output of extension `ext` (any
// case): ReplayGain 2.0 track gain and peak for .flac, .mp3 and .ogg, R128_TRACK_GAIN for .opus;
// none for other types. Pairs of "-metadata", "KEY=value".
std::vector<std::string> GainTagArguments(const std::string& ext, const TLoudnessResult& result);

// Decoder options for the source's codec (ffmpeg's name as the probe reports it), to stand
// before "-i": empty for the decoder's default and for codecs other than ac3 and eac3.
std::vector<std::string> DynamicRangeOptions(EDynamicRange range, const std::string& codec);
// Inserts DynamicRangeOptions before the first "-i" of an ffmpeg argument list.
void InsertBeforeInput(std::vector<std::string>& args, const std::vector<std::string>& options);
// The log line that names the dynamic range a job decodes with.
std::string DynamicRangeLine(EDynamicRange range, const std::string& codec);

// 10^(db / 20) as a 32-bit float.
float DbToLinear(double db);
// The ffmpeg filter that multiplies the centre channel (index 2) of a 6-channel stream by the lift
// and keeps its layout; "" for 0 dB or another channel count.
std::string CentreLiftFilter(int channels, double liftDb);
// Filters joined into one chain (",").
std::string JoinFilters(const std::vector<std::string>& filters);
// The log line about the lift for a source of `channels`; "" when no lift was asked for.
std::string DialogueLine(double liftDb, int channels);

// A renderer of 5.1 whose centre channel is multiplied by `gain` before `inner` renders it. The
// inner renderer is not owned and must outlive this one.
class TCentreLiftRenderer : public TBlockRenderer
{
public:
    TCentreLiftRenderer(TBlockRenderer& inner, float gain);
    int Channels() const override { return Inner.Channels(); }
    void RenderBlock(const float* in, int n, float* out) override;

private:
    TBlockRenderer& Inner;
    float Gain;
    std::vector<float> Block;
};

} // namespace sonvexa
