#include "dsp/HrtfSet.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace sonvexa
{

const char* const HRTFFileHeader = "Sonvexa HRTF file versie 2";

namespace
{

constexpr std::int32_t TopFrequency = 24000;

// A 32-bit float from decimal text with a point; false when the text does not convert or the value
// lies outside the float range (casting such a double to float is undefined).
bool TryTextToFloat32(const std::string& text, float& value)
{
    double d = 0.0;
    if (!TryStrToFloat(text, d) || std::fabs(d) > static_cast<double>(FLT_MAX))
        return false;
    value = static_cast<float>(d);
    return true;
}

bool IsSeparator(char c)
{
    return static_cast<unsigned char>(c) <= ' ' || c == ',';
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

THrtfSet::THrtfSet(const std::string& name, float delayFront, float delayBack, int /*filterLength*/,
                       const std::vector<HRTFRec>& rows)
    : Name(name), Table(rows), DelayFront(delayFront), DelayBack(delayBack)
{
}

THrtfSet::~THrtfSet() = default;

THrtfSet THrtfSet::Create(const std::string& name, float delayFront, float delayBack, int filterLength,
                              const std::vector<HRTFRec>& rows)
{
    return THrtfSet(name, delayFront, delayBack, filterLength, rows);
}

THrtfSet THrtfSet::CreateCopy(const THrtfSet& source)
{
    return THrtfSet(source);
}

const std::vector<std::string>& DefaultHRTFImage()
{
    // The built-in default set, line for line as a .hrtf file (line 6 is a single blank).
    static const std::vector<std::string> image = {
        HRTFFileHeader,
        "Default",
        "1.59e-4",
        "6.00e-4",
        "16384",
        "44100",
        " ",
        "512",
        "14",
        "00000 0.850 0.700",
        "00345 0.450 0.280",
        "00689 0.270 0.140",
        "01034 0.250 0.110",
        "01378 0.250 0.090",
        "01722 0.250 0.100",
        "02067 0.250 0.105",
        "03000 0.250 0.120",
        "04000 0.200 0.130",
        "06000 0.200 0.110",
        "08000 0.260 0.110",
        "10000 0.260 0.070",
        "13000 0.250 0.060",
        "24000 0.200 0.050",
    };
    return image;
}

namespace
{

// The lines of `fileName`, or the default image for an empty name, an unreadable file or a foreign
// first line; `shownName` says which in messages.
std::vector<std::string> LinesOrDefaults(const std::string& fileName, std::string& shownName)
{
    std::vector<std::string> lines;
    bool useDefaults = fileName.empty();
    if (!useDefaults)
    {
        try
        {
            lines = LoadTextLines(fileName);
        }
        catch (const std::exception&)
        {
            useDefaults = true;
        }
    }
    shownName = useDefaults ? std::string("built-in HRTF") : "HRTF file \"" + fileName + "\"";
    if (!useDefaults)
    {
        if (lines.empty())
            throw EHRTFLoadError(shownName + " is empty");
        if (lines[0] != HRTFFileHeader)
            useDefaults = true;
    }
    return useDefaults ? DefaultHRTFImage() : lines;
}

struct TLineReader
{
    const std::vector<std::string>& Lines;
    const std::string& Shown;

    const std::string& Line(std::size_t index) const
    {
        if (index >= Lines.size())
            throw EHRTFLoadError(Shown + " is cut short: it has " + std::to_string(Lines.size()) + " lines, line " +
                                 std::to_string(index) + " is missing");
        return Lines[index];
    }
    [[noreturn]] void Fail(std::size_t index, const char* what, const std::string& why) const
    {
        throw EHRTFLoadError(Shown + ", line " + std::to_string(index) + " (" + what + "): " + why);
    }
    int Int(std::size_t index, const char* what) const
    {
        int value = 0;
        if (!TryStrToInt(Line(index), value))
            Fail(index, what, "\"" + Line(index) + "\" is not an integer");
        return value;
    }
    // A value outside what a head can mean makes the file broken: a huge delay would overflow the
    // renderer's buffer arithmetic or ask for gigabytes.
    float Delay(std::size_t index, const char* what) const
    {
        float value = 0.0f;
        if (!TryTextToFloat32(Line(index), value))
            Fail(index, what, "\"" + Line(index) + "\" is not a number");
        if (!(value >= 0.0f && value <= MaxHRTFDelay))
            Fail(index, what, Line(index) + " s is outside 0 .. 0.01 s");
        return value;
    }
};

} // namespace

THrtfSet THrtfSet::CreateFromFile(const std::string& fileName)
{
    // Missing, unreadable and foreign files are not errors: they give the default set silently.
    std::string shownName;
    const std::vector<std::string> lines = LinesOrDefaults(fileName, shownName);
    const TLineReader reader{lines, shownName};

    THrtfSet set;
    set.Name = reader.Line(1);
    set.DelayFront = reader.Delay(2, "front delay");
    set.DelayBack = reader.Delay(3, "side delay");
    reader.Int(7, "filter length"); // must convert; the value itself is not used
    const int count = reader.Int(8, "number of table lines");
    const long long lastRowLine = 8LL + count;
    if (count > 0 && lastRowLine >= static_cast<long long>(lines.size()))
        throw EHRTFLoadError(shownName + " announces " + std::to_string(count) + " table lines but has only " +
                             std::to_string(lines.size() > 9 ? lines.size() - 9 : 0));
    set.ReadTable(lines, lastRowLine, shownName);
    // Without a single row there is nothing to close or sample: callers fall back to the defaults.
    if (set.Table.empty())
        throw EHRTFLoadError(shownName + " holds no valid table row");
    set.CloseTable();
    set.ReadRearDelay(lines, lastRowLine, shownName);
    return set;
}

void THrtfSet::ReadTable(const std::vector<std::string>& lines, long long lastRowLine, const std::string& shownName)
{
    // A huge damping extrapolates to infinity in the curves.
    for (long long i = 9; i <= lastRowLine; ++i)
    {
        HRTFRec row{};
        const std::string& text = lines[static_cast<std::size_t>(i)];
        if (!ParseRow(text, row))
            continue;
        if (!(row.Front <= MaxHRTFDamping && row.Side <= MaxHRTFDamping && row.Rear <= MaxHRTFDamping))
            throw EHRTFLoadError(shownName + ", line " + std::to_string(i) + ": a damping of \"" + text +
                                 "\" is outside 0 .. " + FloatToStrG(static_cast<double>(MaxHRTFDamping)));
        AddRow(row.Freq, row.Front, row.Side, row.Rear);
    }
}

void THrtfSet::ReadRearDelay(const std::vector<std::string>& lines, long long lastRowLine,
                             const std::string& shownName)
{
    // After the table: the band count M, M band lines, then the back delay when the file has one.
    // A file cut after the table, or with a band count that does not convert, has none.
    DelayRear = -1.0f;
    const std::size_t bandCountLine = static_cast<std::size_t>(lastRowLine + 1);
    int bands = 0;
    if (bandCountLine >= lines.size() || !TryStrToInt(lines[bandCountLine], bands) || bands < 0)
        return;
    const std::size_t delayLine = bandCountLine + 1 + static_cast<std::size_t>(bands);
    if (delayLine >= lines.size() || lines[delayLine].find_first_not_of(" \t") == std::string::npos)
        return;
    DelayRear = TLineReader{lines, shownName}.Delay(delayLine, "back delay");
}

// ---- table rows --------------------------------------------------------------------------------

bool THrtfSet::ParseRow(const std::string& line, HRTFRec& row)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (fields.size() < 4)
    {
        while (pos < line.size() && IsSeparator(line[pos]))
            ++pos;
        if (pos >= line.size())
            break;
        const std::size_t start = pos;
        while (pos < line.size() && !IsSeparator(line[pos]))
            ++pos;
        fields.push_back(line.substr(start, pos - start));
    }
    if (fields.size() < 3)
        return false;
    int freq = 0;
    float front = 0.0f;
    float side = 0.0f;
    // The magnitude of INT_MIN does not fit the frequency field: treat it as not converting.
    if (!TryStrToInt(fields[0], freq) || freq == INT_MIN)
        return false;
    if (!TryTextToFloat32(fields[1], front) || !TryTextToFloat32(fields[2], side))
        return false;
    float rear = -1.0f;
    if (fields.size() < 4 || !TryTextToFloat32(fields[3], rear))
        rear = -1.0f;
    row.Freq = std::abs(freq);
    row.Front = std::fabs(front);
    row.Side = std::fabs(side);
    row.Rear = rear < 0.0f ? -1.0f : rear;
    return true;
}

void THrtfSet::AddRow(int freq, float front, float side, float rear)
{
    if (Table.empty())
    {
        if (freq != 0)
            Table.push_back({0, 1.0f, 1.0f, rear < 0.0f ? -1.0f : 1.0f});
        Table.push_back({freq, front, side, rear});
        return;
    }
    // Of consecutive rows with one frequency the first wins.
    if (freq == Table.back().Freq)
        return;
    Table.push_back({freq, front, side, rear});
}

bool THrtfSet::HasRearColumn() const
{
    for (const HRTFRec& row : Table)
        if (row.Rear >= 0.0f)
            return true;
    return false;
}

float RearShading(double freq)
{
    // Near-ear gain of a source at 150 degrees against one at 30 or 90, in the horizontal plane:
    // flat below 1.5 kHz, the pinna's shadow growing to about -6.6 dB from 6 kHz up. The figure is
    // the MIT KEMAR measurement (Gardner and Martin, JASA 97(6) 3907-3908, 1995; its SOFA file,
    // near ear at 150 against 90 degrees, above 6 kHz relative to below 1 kHz), in line with the
    // front-back differences of the pinna in Shaw and Vaillancourt (JASA 78(3) 1120-1123, 1985).
    constexpr double FlatUpTo = 1500.0, FullFrom = 6000.0, Shadow = 0.47;
    if (freq <= FlatUpTo)
        return 1.0f;
    if (freq >= FullFrom)
        return static_cast<float>(Shadow);
    return static_cast<float>(1.0 + (Shadow - 1.0) * (freq - FlatUpTo) / (FullFrom - FlatUpTo));
}

void THrtfSet::CloseTable()
{
    if (Table.empty())
        return;
    HRTFRec& last = Table.back();
    if (last.Freq > TopFrequency)
    {
        // A lone row cannot be interpolated; it only happens for tables built by hand.
        if (Table.size() < 2)
        {
            last.Freq = TopFrequency;
            return;
        }
        const HRTFRec& before = Table[Table.size() - 2];
        const double span = static_cast<double>(TopFrequency) - before.Freq;
        const double width = static_cast<double>(last.Freq) - before.Freq;
        // When the row before also lies above the top this extrapolates rather than interpolates;
        // the result is kept within what a damping can be, as the loaded rows are.
        auto toTop = [&](float p, float l)
        {
            const double v = static_cast<double>(p) +
                             (static_cast<double>(l) - static_cast<double>(p)) * span / width;
            return static_cast<float>(std::clamp(v, 0.0, static_cast<double>(MaxHRTFDamping)));
        };
        last.Front = toTop(before.Front, last.Front);
        last.Side = toTop(before.Side, last.Side);
        // A back value is interpolated only between two given ones; else it stays derived.
        if (last.Rear >= 0.0f)
            last.Rear = before.Rear >= 0.0f ? toTop(before.Rear, last.Rear) : -1.0f;
        last.Freq = TopFrequency;
    }
    else if (last.Freq < TopFrequency)
    {
        const HRTFRec closing{TopFrequency, last.Front, last.Side, last.Rear};
        Table.push_back(closing);
    }
}

// ---- curves ------------------------------------------------------------------------------------

template <int Column, bool OneRowPerEntry> void THrtfSet::SampleCurve(RArray& curve, int sampleRate) const
{
    if (Table.empty() || Table[0].Freq != 0)
    {
        curve.clear();
        return;
    }
    const std::size_t entries = static_cast<std::size_t>(FilterLength) + 1;
    curve.assign(entries, 0.0f);
    const float step = static_cast<float>(sampleRate) * 0.5f / static_cast<float>(FilterLength);
    const double limit = static_cast<double>(sampleRate) * 0.5;
    const std::size_t lastRow = Table.size() - 1;
    // Column 0 front, 1 side, 2 back (derived where a row has none).
    auto value = [](const HRTFRec& r)
    {
        if (Column == 2)
            return r.Rear >= 0.0f ? r.Rear : r.Front * RearShading(r.Freq);
        return Column == 1 ? r.Side : r.Front;
    };

    double f = 0.0;
    std::size_t i = 0;
    for (std::size_t j = 0; j < entries; ++j)
    {
        if (i >= lastRow || f > static_cast<double>(Table[lastRow].Freq))
        {
            // Past the last row (sample rates above 48000 Hz): hold its value.
            curve[j] = value(Table[lastRow]);
        }
        else
        {
            const HRTFRec& a = Table[i];
            const HRTFRec& b = Table[i + 1];
            const float rise = value(b) - value(a);
            const double span = static_cast<double>(b.Freq) - a.Freq;
            // Two rows at one frequency (possible in a hand-built table) have no slope: the first holds.
            curve[j] = span == 0.0 ? value(a)
                                   : static_cast<float>(static_cast<double>(value(a)) +
                                                        static_cast<double>(rise) * (f - a.Freq) / span);
        }
        f += static_cast<double>(step);
        if (f > limit)
            break;
        if (OneRowPerEntry)
        {
            if (i < lastRow && f > static_cast<double>(Table[i + 1].Freq))
                ++i;
        }
        else
        {
            while (i < lastRow && f > static_cast<double>(Table[i + 1].Freq))
                ++i;
        }
    }
}

void THrtfSet::FrontCurve(RArray& curve, int sampleRate) const
{
    SampleCurve<0, false>(curve, sampleRate);
}

void THrtfSet::RearCurve(RArray& curve, int sampleRate) const
{
    SampleCurve<2, false>(curve, sampleRate);
}

void THrtfSet::RearShadingCurve(RArray& curve, int sampleRate)
{
    curve.assign(static_cast<std::size_t>(FilterLength) + 1, 0.0f);
    const float step = static_cast<float>(sampleRate) * 0.5f / static_cast<float>(FilterLength);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = RearShading(static_cast<double>(step) * static_cast<double>(j));
}

void THrtfSet::SideCurve(RArray& curve, int sampleRate) const
{
    SampleCurve<1, true>(curve, sampleRate);
}

void THrtfSet::SpeakerCurve(RArray& curve, int sampleRate) const
{
    FrontCurve(curve, sampleRate);
    for (float& v : curve)
        v = 1.0f / (v + 1.0f);
}

void CurveToImpulse(const RArray& curve, RArray& impulse)
{
    const int length = static_cast<int>(curve.size());
    const int size = 2 * (length - 1);
    TFft fft(size);
    CArray spectrum(curve.size());
    for (std::size_t k = 0; k < curve.size(); ++k)
        spectrum[k] = {curve[k], 0.0f};
    RArray response(static_cast<std::size_t>(size));
    fft.InverseReal(spectrum, response);

    // Fold the even response onto its causal half: h[t] + h[N-t] = 2 h[t] for the inner taps.
    impulse.assign(response.begin(), response.begin() + length);
    impulse[0] *= 0.5f;
    impulse[static_cast<std::size_t>(length - 1)] *= 0.5f;
    for (float& tap : impulse)
        tap *= 2.0f;
}

int DelayToSamples(int sampleRate, float delaySeconds)
{
    const float product = static_cast<float>(sampleRate) * delaySeconds;
    const float rounded = std::nearbyint(product);
    // Out of range only for absurd delays; clamp rather than convert out of range.
    if (std::isnan(rounded))
        return 0;
    if (rounded >= 2147483648.0f)
        return INT_MAX;
    if (rounded < -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(rounded);
}

} // namespace sonvexa
