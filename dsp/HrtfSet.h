// The HRTF parameter set (name, two interaural delays, a table of frequencies with front and side
// damping), the .hrtf file as this class reads it, and the turning of the table into the 65-tap
// FIR filters that the renderers and the designer use.
//
// A set is plain data owned by whoever created it; copies are deep, so every worker thread works
// on its own copy. The curve operations only read the set.
#pragma once

#include "dsp/Fft.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvexa
{

// One table row: frequency in Hz, linear gains of the far-ear path for a front, a side and a back
// speaker (1.0 = no damping). A negative Rear (a row without a back value) stands for the value
// derived from the front one: Front * RearShading(Freq).
struct HRTFRec
{
    std::int32_t Freq;
    float Front;
    float Side;
    float Rear = -1.0f;
};

// The gain by which the pinna shades a back speaker (at 150 degrees) against a front or side one,
// at `freq` Hz: 1 up to 1500 Hz, falling to 0.47 (-6.6 dB) at 6000 Hz and held above. Both ears
// of a back speaker hear it; the near ear hears nothing else of the head model. Pure.
float RearShading(double freq);

// Bounds of what a .hrtf file may hold; a file outside them fails to load (EHRTFLoadError). A
// delay is an interaural time difference: a head gives below 1 ms, 10 ms is far beyond any. A
// damping is a linear gain of the far-ear path: 10 (+20 dB louder than the near ear) is far past
// any use and keeps every sampled curve, extrapolation included, finite.
constexpr float MaxHRTFDelay = 0.01f;   // seconds (the messages say "0.01")
constexpr float MaxHRTFDamping = 10.0f; // linear gain

// First line of every .hrtf file: "Sonvexa HRTF file versie 2" (kept letter for letter).
extern const char* const HRTFFileHeader;

// A .hrtf file with the right header that cannot be turned into a set: empty file, fewer lines
// than its table count announces, a delay, filter length or count that does not convert, or a
// table with no valid row, or a delay or damping outside the bounds above (NaN and infinity
// included). Callers fall back to CreateFromFile("").
class EHRTFLoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class THrtfSet
{
public:
    // Copies everything; the filter length passed is not used (FilterLength is always 64). Rows
    // are taken unchanged.
    THrtfSet(const std::string& name, float delayFront, float delayBack, int filterLength,
               const std::vector<HRTFRec>& rows);
    // Deep copies.
    THrtfSet(const THrtfSet& other) = default;
    THrtfSet& operator=(const THrtfSet& other) = default;
    THrtfSet(THrtfSet&& other) noexcept = default;
    THrtfSet& operator=(THrtfSet&& other) noexcept = default;
    virtual ~THrtfSet();

    static THrtfSet Create(const std::string& name, float delayFront, float delayBack, int filterLength,
                             const std::vector<HRTFRec>& rows);
    static THrtfSet CreateCopy(const THrtfSet& source);
    // The set in a .hrtf file; the built-in default set when fileName is empty, the file cannot
    // be read, or its first line is not exactly HRTFFileHeader. Throws EHRTFLoadError (see there).
    // The back column is the optional fourth number of table lines, the back delay an optional
    // line after the test-band section; without them both are derived (RearCurve, RearDelay).
    // Afterwards the table starts at 0 Hz and ends at 24000 Hz.
    static THrtfSet CreateFromFile(const std::string& fileName);

    // Splits a table line into fields at runs of blanks (any byte up to and including the space)
    // or commas; needs at least three fields: |integer| frequency, |float| front, |float| side.
    // An optional fourth field is the back damping (Rear; -1 when absent or not a number); further
    // fields are ignored. False (row untouched) when one of the first three fields is missing or
    // does not convert.
    static bool ParseRow(const std::string& line, HRTFRec& row);

    // The acceptance rule for a parsed row: the first row gets a 0 Hz row (1.0, 1.0) in front
    // of it unless it is at 0 Hz itself; a row with the frequency of the last row is dropped;
    // any other row is appended.
    void AddRow(int freq, float front, float side, float rear = -1.0f);
    // Makes the last row sit at 24000 Hz: a later last row is interpolated down to 24000 Hz, an
    // earlier one is repeated at 24000 Hz; rows before the last are never changed. An empty table
    // is left empty; a lone row above 24000 Hz (only possible in a hand-built table) just moves to
    // 24000 Hz, as there is no row to interpolate from.
    void CloseTable();

    // The table sampled at FilterLength+1 frequencies j * (SampleRate/2)/FilterLength, linearly
    // interpolated between rows. Empty curve when the table is empty or does not start at 0 Hz.
    // Past the last row (sample rates above 48000 Hz) the last row's value is held.
    void FrontCurve(RArray& curve, int sampleRate) const;
    // As FrontCurve on the Side column, but advancing at most one row per entry, so where rows
    // lie closer than the sampling step the curve lags and extrapolates.
    void SideCurve(RArray& curve, int sampleRate) const;
    // FrontCurve with every entry v turned into 1 / (v + 1).
    void SpeakerCurve(RArray& curve, int sampleRate) const;
    // As FrontCurve on the back column (rows without a back value derive it, see HRTFRec): the
    // far-ear path of a back speaker.
    void RearCurve(RArray& curve, int sampleRate) const;
    // RearShading sampled like the curves (FilterLength+1 entries up to sampleRate/2): the near-ear
    // path of a back speaker. Independent of the table.
    static void RearShadingCurve(RArray& curve, int sampleRate);
    // The interaural delay of a back speaker: DelayRear, or DelayFront when the set has none (a
    // speaker at 150 degrees is as far from the median plane as one at 30).
    float RearDelay() const { return DelayRear < 0.0f ? DelayFront : DelayRear; }
    // Whether any row carries its own back value.
    bool HasRearColumn() const;

    std::string Name;
    std::vector<HRTFRec> Table;
    float DelayFront = 1.59e-4f; // seconds
    float DelayBack = 6.00e-4f;  // seconds; the side speakers' delay (named so in the file's history)
    float DelayRear = -1.0f;     // seconds; the back speakers' delay, negative when not given
    // The curves' length; every set renders with 64.
    static constexpr std::int32_t FilterLength = 64;

private:
    THrtfSet() = default;
    template <int Column, bool OneRowPerEntry> void SampleCurve(RArray& curve, int sampleRate) const;
    // Reading a .hrtf file's lines (CreateFromFile).
    void ReadTable(const std::vector<std::string>& lines, long long lastRowLine, const std::string& shownName);
    void ReadRearDelay(const std::vector<std::string>& lines, long long lastRowLine, const std::string& shownName);
};

// The built-in default set as the lines of a .hrtf file (23 lines: header to the 14th table row).
const std::vector<std::string>& DefaultHRTFImage();

// The 65-tap causal impulse response of a 65-entry curve (any length L >= 3 with 2(L-1) a power of
// two works): inverse FFT of size 2(L-1), the even response folded onto its first half. The taps
// sum to curve[0]. Throws EFftError "size not power of 2" for an empty curve.
void CurveToImpulse(const RArray& curve, RArray& impulse);

// round(sampleRate * delaySeconds), the product in 32-bit float, ties to even.
int DelayToSamples(int sampleRate, float delaySeconds);

} // namespace sonvexa
