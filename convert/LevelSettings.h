// The level choices a conversion job takes over at its start (loudness normalisation, true-peak
// ceiling, dialogue lift, AC-3 dynamic range) and their accepted ranges. Plain data, any thread;
// how they are applied is convert/Level.h.
#pragma once

namespace sonvexa
{

// How the AC-3 and E-AC-3 decoders treat the stream's dynamic range words.
enum class EDynamicRange
{
    Decoder,  // ffmpeg's own default (its drc_scale 1): what every road did before this choice
    Mastered, // no compression: drc_scale 0
    Night     // the decoder's full compression: drc_scale 1 with the heavy (RF mode) words
};

// The level choices of a job. The default is peak normalisation with nothing else changed, which
// keeps every result byte for byte what it was.
struct TLevelSettings
{
    bool Loudness = false;     // normalise to TargetLufs instead of the peak
    double TargetLufs = -16.0; // integrated loudness of the result
    double CeilingDbtp = -1.0; // highest true peak the gain may bring the result to
    double DialogueDb = 0.0;   // gain of the centre channel of 5.1 sources, 0 .. 12 dB
    EDynamicRange DynamicRange = EDynamicRange::Decoder;
    // Gain tags in encoded results (ReplayGain 2.0, opus R128). Both programs turn them on; the
    // engine's own default leaves an encoded file byte for byte as it was without them.
    bool GainTags = false;
};

// Accepted ranges (inclusive).
constexpr double MinTargetLufs = -50.0, MaxTargetLufs = -5.0;
constexpr double MinCeilingDbtp = -12.0, MaxCeilingDbtp = 0.0;
constexpr double MinDialogueDb = 0.0, MaxDialogueDb = 12.0;
// The targets offered by name in the windows and the help text.
constexpr double OfferedTargetsLufs[] = {-16.0, -18.0, -20.0, -23.0};

} // namespace sonvexa
