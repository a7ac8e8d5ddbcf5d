/*
 * Implements the level helpers declared beside it: parsing and checking the user's level settings,
 * the first pass that feeds every rendered sample to the peak scan and a stereo loudness meter,
 * the one gain the WAV writer applies, and the ffmpeg options, filters and log lines that act
 * before rendering. A TLevelScan is started, then fed in order, and only then read by DecideLevel.
 * DecideLevel moves the measured figures by the chosen gain, so the closing loudness line
 * describes the written result. Figures in log lines use one decimal.
 */
#include "convert/Level.h"

#include "platform/Text.h"

#include <algorithm>
#include <cmath>

namespace sonvexa
{

namespace
{
// The writer's scale: a float of 1.0 is full scale of 16 bits.
constexpr double FullScale16 = 32768.0;

// Rounds to tenths, and a value that rounds to zero prints as "0.0". For example, -0.04 becomes
// -0.0, which compares equal to 0.0, so it prints "0.0" and not "-0.0".
std::string OneDecimal(double value)
{
    // A silent result has infinite loudness and peak figures; they print as words, not as a
    // number.
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // "-0.0" reads oddly in a log: a value that rounds to zero is "0.0".
    const double rounded = std::nearbyint(value * 10.0) / 10.0;
    return FormatFloatFixed(rounded == 0.0 ? 0.0 : rounded, 1);
}

// For example, RangeText(-30, -5, "LUFS") gives "-30.0 to -5.0 LUFS".
std::string RangeText(double low, double high, const char* unit)
{
    return OneDecimal(low) + " to " + OneDecimal(high) + " " + unit;
}
} // namespace

// Strips one leading '+' only. "+-3" and a lone "+" are refused, and NaN or infinity fail the
// finiteness test.
bool ParseLevelNumber(const std::string& text, double& value)
{
    // A leading plus is accepted for gains ("+6"); TryStrToFloat takes the rest.
    const std::string body = !text.empty() && text[0] == '+' ? text.substr(1) : text;
    double parsed = 0.0;
    if (body.empty() || (body[0] == '-' && text[0] == '+') || !TryStrToFloat(body, parsed) ||
        !std::isfinite(parsed))
        return false;
    // `value` is written only on success, so callers that ignore the result keep their default.
    value = parsed;
    return true;
}

// The target and the ceiling are checked only when loudness normalisation is on; the dialogue lift
// is always checked. Only the first failing value is reported.
std::string CheckLevelSettings(const TLevelSettings& settings)
{
    // Written as "not inside" so that a NaN counts as outside.
    auto outside = [](double v, double low, double high) { return !(v >= low && v <= high); };
    if (settings.Loudness && outside(settings.TargetLufs, MinTargetLufs, MaxTargetLufs))
        return "The loudness target must lie from " + RangeText(MinTargetLufs, MaxTargetLufs, "LUFS");
    if (settings.Loudness && outside(settings.CeilingDbtp, MinCeilingDbtp, MaxCeilingDbtp))
        return "The true-peak ceiling must lie from " + RangeText(MinCeilingDbtp, MaxCeilingDbtp, "dBTP");
    if (outside(settings.DialogueDb, MinDialogueDb, MaxDialogueDb))
        return "The dialogue lift must lie from " + RangeText(MinDialogueDb, MaxDialogueDb, "dB");
    return {};
}

// Tries the three words of DynamicRangeWord; `range` is left as it was when none matches.
bool ParseDynamicRange(const std::string& word, EDynamicRange& range)
{
    for (EDynamicRange r : {EDynamicRange::Decoder, EDynamicRange::Mastered, EDynamicRange::Night})
        if (word == DynamicRangeWord(r))
        {
            range = r;
            return true;
        }
    return false;
}

std::string DynamicRangeWord(EDynamicRange range)
{
    switch (range)
    {
    case EDynamicRange::Mastered:
        return "mastered";
    case EDynamicRange::Night:
        return "night";
    // Decoder, and any other value, maps to "decoder".
    default:
        return "decoder";
    }
}

// ------------------------------------------------------------------------------------------------
// The first pass

void TLevelScan::Start(int rate)
{
    // A two-channel meter at the given rate, which throws for a rate it refuses. The half-frame
    // carry is cleared so that a restarted scan never pairs a sample left over from an earlier
    // feed.
    Meter = std::make_unique<TLoudnessMeter>(rate, 2);
    HaveOdd = false;
}

void TLevelScan::Add(const float* samples, std::size_t count)
{
    // The peak sees every sample, an odd last one included, even when Start was never called.
    PeakScan.Add(samples, count);
    if (!Meter || count == 0)
        return;
    // Samples come in whole frames on both roads; a stray half frame is joined to the next piece.
    if (HaveOdd)
    {
        const float frame[2] = {Odd, samples[0]};
        Meter->Add(frame, 1);
        ++samples;
        --count;
        HaveOdd = false;
    }
    // `count` may be zero here after the carry took one sample; the meter then gets no frames.
    Meter->Add(samples, count / 2);
    if (count % 2 != 0)
    {
        Odd = samples[count - 1];
        HaveOdd = true;
    }
}

// Without Start there is no meter, and the figures are the defaults.
TLoudnessResult TLevelScan::Loudness() const
{
    return Meter ? Meter->Result() : TLoudnessResult{};
}

// ------------------------------------------------------------------------------------------------
// The gain

namespace
{
// The figures of the result: a linear gain moves every loudness and peak by the same decibels and
// leaves the range as it is.
TLoudnessResult Moved(TLoudnessResult r, double linear)
{
    // A linear gain adds the same decibels to every loudness figure. The peaks are scaled linearly
    // and then converted back to dB, and the range, being a ratio, is unchanged. For example, 0.5
    // is about -6.0 dB, so -20.0 LUFS becomes -26.0.
    const double db = LinearToDb(linear);
    r.Integrated += db;
    r.MaxMomentary += db;
    r.MaxShortTerm += db;
    r.TruePeakLinear *= linear;
    r.SamplePeakLinear *= linear;
    r.TruePeak = LinearToDb(r.TruePeakLinear);
    r.SamplePeak = LinearToDb(r.SamplePeakLinear);
    return r;
}

std::string CeilingLine(const TNormalisationGain& gain, const TLevelSettings& settings, double integrated)
{
    return "The true-peak ceiling of " + OneDecimal(settings.CeilingDbtp) + " dBTP holds the level at " +
           OneDecimal(integrated + gain.CeilingGainDb) + " LUFS, below the target of " +
           OneDecimal(settings.TargetLufs) + " LUFS";
}
} // namespace

TLevelDecision DecideLevel(const TLevelScan& scan, const TLevelSettings& settings)
{
    TLevelDecision decision;
    const TLoudnessResult measured = scan.Loudness();
    if (!settings.Loudness)
    {
        // The gain comes from the scanned peak alone, as the writer takes it.
        decision.WavGain = GainForPeak(scan.Peak().Peak());
        decision.Log.push_back("Level: peak normalisation");
    }
    else
    {
        // NormalisationGain works on the float scale (1.0 is full scale). Multiplying by 32768
        // gives the writer's 16-bit scale, so a gain of 0.5 becomes a WavGain of 16384.
        const TNormalisationGain gain = NormalisationGain(measured.Integrated, measured.TruePeak,
                                                          settings.TargetLufs, settings.CeilingDbtp);
        decision.WavGain = ToFloat32(gain.Gain * FullScale16);
        decision.HeldByCeiling = gain.LimitedByPeak;
        decision.Log.push_back("Level: loudness normalisation to " + OneDecimal(settings.TargetLufs) +
                               " LUFS, true peak at most " + OneDecimal(settings.CeilingDbtp) +
                               " dBTP; gain " + OneDecimal(LinearToDb(gain.Gain)) + " dB");
        if (gain.LimitedByPeak)
            decision.Log.push_back(CeilingLine(gain, settings, measured.Integrated));
        if (std::isinf(measured.Integrated))
            decision.Log.push_back("The result is silent: its level is left as it is");
    }
    // Dividing by 32768 returns to the float scale, using the gain after rounding to float, so
    // Result matches what the writer actually applies in both branches.
    decision.Result = Moved(measured, static_cast<double>(decision.WavGain) / FullScale16);
    return decision;
}

// Only the integrated figure has a silence wording. The range and true peak still go through
// OneDecimal, so a silent peak reads "-inf".
std::string LoudnessLine(const TLoudnessResult& r)
{
    const std::string integrated = std::isinf(r.Integrated) ? std::string("silence (no integrated loudness)")
                                                            : OneDecimal(r.Integrated) + " LUFS integrated";
    return LoudnessLinePrefix + integrated + ", " + OneDecimal(r.Range) + " LU range, " +
           OneDecimal(r.TruePeak) + " dBTP true peak";
}

// The extension is compared in lower case, so ".FLAC" matches. Opus gets only the R128 gain tag;
// the ReplayGain types get a gain tag and a peak tag from the true peak. Other types get nothing
// to insert.
std::vector<std::string> GainTagArguments(const std::string& ext, const TLoudnessResult& result)
{
    const std::string low = LowerAscii(ext);
    if (low == ".opus")
        return {"-metadata", "R128_TRACK_GAIN=" + R128TrackGain(result.Integrated)};
    if (low == ".flac" || low == ".mp3" || low == ".ogg")
        return {"-metadata", "REPLAYGAIN_TRACK_GAIN=" + ReplayGainTrackGain(result.Integrated), "-metadata",
                "REPLAYGAIN_TRACK_PEAK=" + ReplayGainTrackPeak(result.TruePeakLinear)};
    return {};
}

// ------------------------------------------------------------------------------------------------
// Before rendering

namespace
{
bool HasDynamicRangeWords(const std::string& codec)
{
    const std::string low = LowerAscii(codec);
    return low == "ac3" || low == "eac3";
}
} // namespace

// No options for codecs other than AC-3 and E-AC-3, or for Decoder, so ffmpeg's defaults apply.
// Mastered turns the decoder's compression off with drc_scale 0. Night asks for full compression
// plus heavy_compr.
std::vector<std::string> DynamicRangeOptions(EDynamicRange range, const std::string& codec)
{
    if (!HasDynamicRangeWords(codec) || range == EDynamicRange::Decoder)
        return {};
    if (range == EDynamicRange::Mastered)
        return {"-drc_scale", "0"};
    return {"-drc_scale", "1", "-heavy_compr", "1"};
}

void InsertBeforeInput(std::vector<std::string>& args, const std::vector<std::string>& options)
{
    // When there is no "-i", std::find returns the end, and the options are appended after the
    // last argument.
    args.insert(std::find(args.begin(), args.end(), "-i"), options.begin(), options.end());
}

// For a codec other than AC-3 or E-AC-3, the Decoder setting gives an empty line. Any other
// setting says the choice has no effect, because DynamicRangeOptions adds nothing for that codec.
std::string DynamicRangeLine(EDynamicRange range, const std::string& codec)
{
    if (!HasDynamicRangeWords(codec))
        return range == EDynamicRange::Decoder ? std::string()
                                               : "Dynamic range: the source (" + codec +
                                                     ") is not AC-3 or E-AC-3; it is decoded as it is";
    switch (range)
    {
    case EDynamicRange::Mastered:
        return "Dynamic range: as mastered (the decoder's compression off, drc_scale 0)";
    case EDynamicRange::Night:
        return "Dynamic range: night (the decoder's full compression, drc_scale 1 with heavy_compr)";
    default:
        return "Dynamic range: the decoder's default (ffmpeg's drc_scale 1)";
    }
}

// For example, 6 dB gives about 1.995.
float DbToLinear(double db)
{
    return ToFloat32(std::pow(10.0, db / 20.0));
}

std::string CentreLiftFilter(int channels, double liftDb)
{
    // The negated test also refuses a NaN lift, as well as zero and negative lifts.
    if (channels != 6 || !(liftDb > 0.0))
        return {};
    // Every channel as it is but the centre; "same" keeps the layout (side or back surrounds),
    // which decides where the sofalizer puts them.
    std::string exprs;
    for (int c = 0; c < channels; ++c)
    {
        // Builds "val(0)|val(1)|val(2)*g|val(3)|val(4)|val(5)", one expression per channel
        // separated by '|'.
        exprs += (c == 0 ? "" : "|") + std::string("val(") + std::to_string(c) + ")";
        // Index 2 is the centre of a 5.1 stream.
        if (c == 2)
            exprs += "*" + FloatToStrG(static_cast<double>(DbToLinear(liftDb)));
    }
    return "aeval=exprs=" + exprs + ":channel_layout=same";
}

// Empty filters are skipped, so there is no stray comma. For example, {"", "b"} gives "b", and a
// list of only empty filters gives "".
std::string JoinFilters(const std::vector<std::string>& filters)
{
    std::string chain;
    for (const std::string& f : filters)
        if (!f.empty())
            chain += (chain.empty() ? "" : ",") + f;
    return chain;
}

std::string DialogueLine(double liftDb, int channels)
{
    if (!(liftDb > 0.0))
        return {};
    if (channels != 6)
        return "Dialogue lift: the source has no 5.1 centre channel; nothing is lifted";
    return "Dialogue lift: the centre channel +" + OneDecimal(liftDb) + " dB before rendering";
}

TCentreLiftRenderer::TCentreLiftRenderer(TBlockRenderer& inner, float gain) : Inner(inner), Gain(gain) {}

// Copies `n` frames into the object's own buffer, so the caller's input is left unaltered. It
// scales sample 2 of each frame only when there are 6 channels; otherwise the copy passes through
// unchanged.
void TCentreLiftRenderer::RenderBlock(const float* in, int n, float* out)
{
    const int channels = Inner.Channels();
    Block.assign(in, in + static_cast<std::ptrdiff_t>(n) * channels);
    if (channels == 6)
        for (int f = 0; f < n; ++f)
            Block[static_cast<std::size_t>(f * channels + 2)] *= Gain;
    Inner.RenderBlock(Block.data(), n, out);
}

} // namespace sonvexa
