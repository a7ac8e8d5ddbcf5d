/*
 * Turns the HRTF designer's texts into values and back. It parses the table and band lines,
 * rewrites the edit fields into canonical text while converting them, and checks test settings
 * against their limits and the WAV size. It reads and writes the set file as lines: HRTFSaveLines
 * and HRTFOpenLines keep one layout in the same order. It creates temporary and partial files
 * under exclusive random names, and SaveLinesReplacing writes to a sibling before renaming it over
 * the target. MakeCurvePicture chains the row, edit and band parsers into the picture the curve
 * window draws, and PlaceBeside picks a screen rectangle for a window next to its owner.
 */
#include "hrtfdesigner/DesignerRules.h"

#include "platform/FileStream.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{
namespace
{

// Fields as the table rows split them: at runs of blanks (any byte up to the space) or commas.
std::vector<std::string> SplitFields(const std::string& line, std::size_t wanted)
{
    // Parsing stops after `wanted` fields and ignores the rest: with 2 wanted, "00345, 0.450
    // 0.280" gives {"00345", "0.450"}.
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above as field text; as signed chars they
    // would be negative and count as separators.
    auto separator = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ','; };
    while (fields.size() < wanted)
    {
        while (pos < line.size() && separator(line[pos]))
            ++pos;
        if (pos >= line.size())
            break;
        const std::size_t start = pos;
        while (pos < line.size() && !separator(line[pos]))
            ++pos;
        fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

// The shortest text that reads back as the same 32-bit float.
std::string ShortestFloat32(float value)
{
    char buffer[64];
    // std::to_chars for a float without a format gives the shortest round-trip text; 64 bytes is
    // ample for any float.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

float StrToFloat32(const std::string& text)
{
    const double value = StrToFloat(text);
    return ToFloat32(value);
}

const std::string& LineAt(const std::vector<std::string>& lines, long long index)
{
    // Taking a long long lets negative or huge indices computed from counts in a file reach this
    // check without wrapping.
    if (index < 0 || index >= static_cast<long long>(lines.size()))
        throw EListIndexError("List index (" + std::to_string(index) + ") out of bounds");
    return lines[static_cast<std::size_t>(index)];
}

} // namespace

const char* const NoValidRowMessage =
    "The List of HRTF holds no valid line. Each line needs a frequency, a front damping and a side "
    "damping, for example \"00345 0.450 0.280\".";

std::vector<HRTFRec> MemoToRows(const std::vector<std::string>& lines)
{
    // The rows go through a set, so ParseRow, AddRow and CloseTable decide what the table holds;
    // lines that do not parse are skipped silently.
    THrtfSet table = THrtfSet::Create("", 0.0f, 0.0f, 64, {});
    for (const std::string& line : lines)
    {
        HRTFRec row{};
        if (THrtfSet::ParseRow(line, row))
            table.AddRow(row.Freq, row.Front, row.Side, row.Rear);
    }
    table.CloseTable();
    return table.Table;
}

std::vector<std::string> RowsToMemo(const std::vector<HRTFRec>& rows)
{
    // A negative Rear marks a row without one. If any row has one, every line gets a fourth
    // column, and rows without one get Front × RearShading(Freq). A row of 345, 0.45, 0.28, -1
    // then writes "00345 0.450 0.280 " followed by 0.45×RearShading(345) to three decimals.
    bool withBack = false;
    for (const HRTFRec& row : rows)
        withBack = withBack || row.Rear >= 0.0f;
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const HRTFRec& row : rows)
    {
        std::string line = IntToStrZero(row.Freq, 5) + " " + FormatFloatFixed(row.Front, 3) + " " +
                           FormatFloatFixed(row.Side, 3);
        if (withBack)
            line +=
                " " + FormatFloatFixed(row.Rear >= 0.0f ? row.Rear : row.Front * RearShading(row.Freq), 3);
        lines.push_back(line);
    }
    return lines;
}

bool ParseBand(const std::string& line, band& result)
{
    const std::vector<std::string> fields = SplitFields(line, 2);
    if (fields.size() < 2)
        return false;
    int freq = 0;
    int width = 0;
    // The magnitude of INT_MIN does not fit: treat it as not converting.
    if (!TryStrToInt(fields[0], freq) || !TryStrToInt(fields[1], width) || freq == INT_MIN ||
        width == INT_MIN)
        return false;
    // Signs are dropped, so "-1000 -50" reads as 1000 Hz with a width of 50.
    result.Freq = std::abs(freq);
    result.Width = std::abs(width);
    return true;
}

void AddBand(std::vector<band>& bands, int frequency, int width)
{
    // Frequencies outside 2 to 21999 are dropped silently, and widths are clamped to 1 to 22000:
    // (500, 0) becomes (500, 1), and (22000, 10) is dropped.
    if (frequency <= 1 || frequency >= 22000)
        return;
    if (width < 1)
        width = 1;
    if (width > 22000)
        width = 22000;
    bands.push_back({frequency, width});
}

std::vector<band> MemoToBands(const std::vector<std::string>& lines)
{
    std::vector<band> bands;
    for (const std::string& line : lines)
    {
        band parsed{};
        if (ParseBand(line, parsed))
            AddBand(bands, parsed.Freq, parsed.Width);
    }
    // With no usable line, the list still holds one band, 1000 Hz with a width of 1, so it is
    // never empty.
    if (bands.empty())
        AddBand(bands, 1000, 1);
    return bands;
}

std::vector<std::string> BandsToMemo(const std::vector<band>& bands)
{
    std::vector<std::string> lines;
    lines.reserve(bands.size());
    for (const band& b : bands)
        lines.push_back(IntToStrZero(b.Freq, 5) + " " + IntToStrZero(b.Width, 5));
    return lines;
}

int RoundUpToPowerOfTwo(long long value, const std::string& what)
{
    // The cap is checked before the loop, so doubling stays within bounds. The smallest result is
    // 8: 0, 5 and negative values give 8, 9 gives 16, and 64 stays 64.
    if (value > MaxRoundedLength)
        throw EDesignerInput(what + " must not be above " + std::to_string(MaxRoundedLength) + ".");
    long long size = 8;
    while (size < value)
        size *= 2;
    return static_cast<int>(size);
}

namespace
{
// Converts one edit's text; a text that does not convert throws EConvertError naming the edit, so
// the user knows which field to mend.
template <typename TConvert> auto ConvertField(const char* field, const std::string& text, TConvert convert)
{
    try
    {
        return convert(text);
    }
    catch (const EConvertError& e)
    {
        // The message becomes the field name, a colon and the original text, such as "DelayFront:
        // …".
        throw EConvertError(std::string(field) + ": " + e.what());
    }
}

float FloatField(const char* field, const std::string& text)
{
    return ConvertField(field, text, [](const std::string& t) { return StrToFloat32(t); });
}

int IntField(const char* field, const std::string& text)
{
    return ConvertField(field, text, [](const std::string& t) { return StrToInt(t); });
}
} // namespace

void NormaliseEdits(TDesignerEdits& edits, TDesignerValues& values)
{
    // Each field is converted and its edit rewritten in canonical form, so the caller's texts show
    // the values actually used. The first field that fails throws, leaving the earlier edits
    // rewritten and the later ones untouched.
    values.FrontDelay = FloatField("DelayFront", edits.DelayFront);
    edits.DelayFront = FormatFloatE00(values.FrontDelay);
    values.BackDelay = FloatField("DelayBack", edits.DelayBack);
    edits.DelayBack = FormatFloatE00(values.BackDelay);
    values.TestSeconds = FloatField("TestLength", edits.TestLength);
    edits.TestLength = ShortestFloat32(values.TestSeconds);
    // A BeepLength of 100 gives a BeepSize of 128 and the edit text "128".
    values.BeepSize = RoundUpToPowerOfTwo(IntField("BeepLength", edits.BeepLength), "BeepLength");
    edits.BeepLength = std::to_string(values.BeepSize);
    values.SampleRate = IntField("SampleFreq", edits.SampleFreq);
    edits.SampleFreq = std::to_string(values.SampleRate);
    values.FilterSize = RoundUpToPowerOfTwo(IntField("FilterLength", edits.FilterLength), "FilterLength");
    edits.FilterLength = std::to_string(values.FilterSize);
    // -1 stands for "no rear delay": a blank or whitespace-only DelayRear keeps it and clears the
    // text.
    values.RearDelay = -1.0f;
    if (edits.DelayRear.find_first_not_of(" \t") == std::string::npos)
    {
        edits.DelayRear.clear();
        return;
    }
    values.RearDelay = StrToFloat32(edits.DelayRear);
    edits.DelayRear = FormatFloatE00(values.RearDelay);
}

std::string CheckTestValues(const TDesignerValues& values, bool side)
{
    // The sample rate is checked first because the delay and size checks below divide by it or
    // scale with it.
    if (values.SampleRate < MinTestSampleRate || values.SampleRate > MaxTestSampleRate)
        return "SampleFreq must be between " + std::to_string(MinTestSampleRate) + " and " +
               std::to_string(MaxTestSampleRate) + " Hz.";
    if (values.BeepSize > MaxTestBeepSize)
        return "BeepLength must not be above " + std::to_string(MaxTestBeepSize) + " for a test.";
    const float delay = side ? values.BackDelay : values.FrontDelay;
    const char* name = side ? "DelayBack" : "DelayFront";
    const int samples = DelayToSamples(values.SampleRate, delay);
    // !(delay >= 0) also rejects NaN; more samples than the sample rate means a delay longer than
    // one second.
    if (!(delay >= 0.0f) || samples < 0 || samples > values.SampleRate)
        return std::string(name) + " must be between 0 and 1 second.";
    const TTestSignalSizes sizes = TestSignalSizes(static_cast<std::size_t>(values.BeepSize) + 1, delay,
                                                   values.SampleRate, values.TestSeconds);
    const long long frames = sizes.Repeats * sizes.BlockFrames;
    // The test sound is counted at 4 bytes per frame plus 36, and that total must fit in 32 bits.
    if (sizes.Repeats > 0xffffffffLL / 4 || 36 + 4 * frames > 0xffffffffLL)
        return "TestLength is too long: the test sound would not fit in a WAV file.";
    // Not one beep fits: the player would get a WAV without a single sample.
    if (sizes.Repeats <= 0)
        return "TestLength is shorter than one beep (" +
               ShortestFloat32(std::ceil(100.0f * static_cast<float>(2 * sizes.F + 2 * TestGapFrames) /
                                         static_cast<float>(values.SampleRate)) /
                               100.0f) +
               " seconds at this BeepLength and SampleFreq): the test would be silent.";
    return std::string();
}

std::string CheckTestValuesFor(const TDesignerValues& values, TTestSpeaker speaker)
{
    // Front and Side are each checked with their own delay; Back is checked in the front slot with
    // the rear delay, or the front delay when none is set.
    if (speaker != TTestSpeaker::Back)
        return CheckTestValues(values, speaker == TTestSpeaker::Side);
    TDesignerValues back = values;
    back.FrontDelay = values.RearOrFrontDelay();
    std::string refused = CheckTestValues(back, false);
    // The field is renamed only when a rear delay was set; without one, the front delay was tested
    // and "DelayFront" is the right name. rfind(…, 0) is a starts-with test, and 10 is the length
    // of "DelayFront".
    if (refused.rfind("DelayFront", 0) == 0 && values.RearDelay >= 0.0f)
        refused.replace(0, 10, "DelayRear");
    return refused;
}

std::vector<std::string> HRTFSaveLines(const TDesignerTexts& texts)
{
    // A line end inside the name would shift every later line of the file.
    std::string name = texts.Edits.NameOf;
    for (char& c : name)
        if (c == '\n' || c == '\r')
            c = ' ';
    // The layout is the header, the name, six edits, the table count and its lines, the band count
    // and its lines, and then an optional rear delay.
    std::vector<std::string> lines = {HRTFFileHeader,         name,
                                      texts.Edits.DelayFront, texts.Edits.DelayBack,
                                      texts.Edits.BeepLength, texts.Edits.SampleFreq,
                                      texts.Edits.TestLength, texts.Edits.FilterLength};
    lines.push_back(std::to_string(texts.Memo1.size()));
    lines.insert(lines.end(), texts.Memo1.begin(), texts.Memo1.end());
    lines.push_back(std::to_string(texts.Memo2.size()));
    lines.insert(lines.end(), texts.Memo2.begin(), texts.Memo2.end());
    // After the band section, where a reader of the older files stops reading.
    if (!texts.Edits.DelayRear.empty())
        lines.push_back(texts.Edits.DelayRear);
    return lines;
}

bool HRTFOpenLines(const std::vector<std::string>& lines, TDesignerTexts& texts)
{
    // A wrong header returns false. A short or malformed file throws from LineAt or StrToInt.
    // Either way `texts` stays untouched, because the new texts are built in `opened`.
    if (lines.empty() || lines[0] != HRTFFileHeader)
        return false;
    TDesignerTexts opened;
    opened.Edits.NameOf = LineAt(lines, 1);
    opened.Edits.DelayFront = LineAt(lines, 2);
    opened.Edits.DelayBack = LineAt(lines, 3);
    opened.Edits.BeepLength = LineAt(lines, 4);
    opened.Edits.SampleFreq = LineAt(lines, 5);
    opened.Edits.TestLength = LineAt(lines, 6);
    opened.Edits.FilterLength = LineAt(lines, 7);
    const long long n = StrToInt(LineAt(lines, 8));
    if (n < 0)
        throw EListIndexError("List index (" + std::to_string(n) + ") out of bounds");
    for (long long i = 9; i <= 8 + n; ++i)
        opened.Memo1.push_back(LineAt(lines, i));
    const long long m = StrToInt(LineAt(lines, 9 + n));
    if (m < 0)
        throw EListIndexError("List index (" + std::to_string(m) + ") out of bounds");
    for (long long i = 10 + n; i <= 9 + n + m; ++i)
        opened.Memo2.push_back(LineAt(lines, i));
    // Any lines after the rear delay are ignored.
    if (10 + n + m < static_cast<long long>(lines.size()))
        opened.Edits.DelayRear = lines[static_cast<std::size_t>(10 + n + m)];
    texts = std::move(opened);
    return true;
}

namespace
{

std::string RandomDigits()
{
    // RandomUniform() is scaled by 1e9 and truncated to an integer text.
    return std::to_string(static_cast<long long>(RandomUniform() * 1e9));
}

// True when made; false when the name is taken; throws for any other failure.
bool CreateNew(const std::string& path)
{
    try
    {
        TFileStream::CreateExclusive(path).Close();
        return true;
    }
    catch (const EFileError& e)
    {
        // Only EEXIST counts as "name taken"; other errors propagate.
        if (e.ErrorNumber() == EEXIST)
            return false;
        throw;
    }
}

} // namespace

TDesignerTempFiles MakeDesignerTempFiles()
{
    // The process id in the stem keeps concurrent processes apart, and the random digits keep
    // attempts apart.
    const std::string stem =
        AbsolutePath(TempDirectory() + "sonvexa-hrtf-" + std::to_string(::getpid()) + "-");
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string name = stem + RandomDigits();
        TDesignerTempFiles files{name + ".tmp", name + ".wav"};
        // The .tmp and .wav files are claimed as a pair; when the .wav name is taken, the new .tmp
        // is removed and another name is tried, so a returned pair was created new. After 100
        // failed attempts the function throws.
        if (!CreateNew(files.RawFile))
            continue;
        if (CreateNew(files.WavFile))
            return files;
        ::unlink(files.RawFile.c_str());
    }
    throw EFileError("Cannot create a temporary file in " + TempDirectory());
}

std::string MakeFreshFileBeside(const std::string& path, const std::string& ext)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string name = path + "." + RandomDigits() + ext;
        if (CreateNew(name))
            return name;
    }
    throw EFileError("Cannot create a new file beside " + path);
}

void RenameOver(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
    {
        // errno is read before unlink, which may change it.
        const std::string reason = std::strerror(errno);
        ::unlink(from.c_str());
        throw EFileError("Unable to rename \"" + from + "\" to \"" + to + "\": " + reason);
    }
}

void SaveLinesReplacing(const std::string& path, const std::vector<std::string>& lines)
{
    // The text is written to a fresh sibling first, and the rename replaces the target only with a
    // complete file; any failure removes the partial file and rethrows.
    const std::string partial = MakeFreshFileBeside(path, ".partial");
    try
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        TFileStream out = TFileStream::Create(partial);
        // Created private; a saved set is an ordinary file of the user's.
        ::fchmod(out.Descriptor(), 0644);
        out.Write(text.data(), text.size());
        out.Close();
        RenameOver(partial, path);
    }
    catch (...)
    {
        ::unlink(partial.c_str());
        throw;
    }
}

TCurvePicture MakeCurvePicture(const TDesignerTexts& texts)
{
    const std::vector<HRTFRec> rows = MemoToRows(texts.Memo1);
    if (rows.empty())
        throw EDesignerInput(NoValidRowMessage);
    // A copy, so NormaliseEdits does not rewrite the caller's edit texts.
    TDesignerEdits edits = texts.Edits;
    TDesignerValues values;
    NormaliseEdits(edits, values);
    // Only the sample-rate range is enforced here; CheckTestValues then returns its SampleFreq
    // message as the exception text.
    if (values.SampleRate < MinTestSampleRate || values.SampleRate > MaxTestSampleRate)
        throw EDesignerInput(CheckTestValues(values, false));

    TCurvePicture picture;
    picture.SampleRate = values.SampleRate;
    const THrtfSet set = THrtfSet::Create(edits.NameOf, values.FrontDelay, values.BackDelay, 64, rows);
    set.FrontCurve(picture.FrontCurve, values.SampleRate);
    set.SideCurve(picture.SideCurve, values.SampleRate);
    set.RearCurve(picture.RearCurve, values.SampleRate);
    CurveToImpulse(picture.FrontCurve, picture.FrontImpulse);
    CurveToImpulse(picture.SideCurve, picture.SideImpulse);
    CurveToImpulse(picture.RearCurve, picture.RearImpulse);
    picture.FrontDelaySamples = DelayToSamples(values.SampleRate, values.FrontDelay);
    picture.SideDelaySamples = DelayToSamples(values.SampleRate, values.BackDelay);
    // The rear impulse starts after the rear delay, or after the front delay when none is set.
    picture.RearDelaySamples = DelayToSamples(values.SampleRate, values.RearOrFrontDelay());
    picture.Bands = MemoToBands(texts.Memo2);
    return picture;
}

namespace
{

// The four rooms of `screen` around `r`: right, left, below, above (empty when `r` reaches the edge).
std::array<TScreenRect, 4> RoomsAround(const TScreenRect& screen, const TScreenRect& r)
{
    // Left and right rooms span the full screen height, and rooms below and above span the full
    // width. A room's size goes negative when `r` reaches past the screen edge, so it never passes
    // a size test. For screen 0,0,1920,1080 and r 100,50,800,600, the right room starts at x 900
    // with a width of 1020.
    const int right = r.Left + r.Width;
    const int bottom = r.Top + r.Height;
    return {{{right, screen.Top, screen.Left + screen.Width - right, screen.Height},
             {screen.Left, screen.Top, r.Left - screen.Left, screen.Height},
             {screen.Left, bottom, screen.Width, screen.Top + screen.Height - bottom},
             {screen.Left, screen.Top, screen.Width, r.Top - screen.Top}}};
}

// A width x height window inside `room`, as near to `owner`'s top left corner as the room allows,
// so it sits against the owner's side and lines up with it.
TScreenRect FitInto(const TScreenRect& room, int width, int height, const TScreenRect& owner)
{
    // std::clamp needs its lower bound not above its upper one, so the room must be at least width
    // × height; both callers make sure of that.
    const int left = std::clamp(owner.Left, room.Left, room.Left + room.Width - width);
    const int top = std::clamp(owner.Top, room.Top, room.Top + room.Height - height);
    return {left, top, width, height};
}

} // namespace

TScreenRect PlaceBeside(const TScreenRect& screen, const TScreenRect& owner, const TScreenRect& busy,
                        int width, int height, int minWidth, int minHeight)
{
    // Rooms around the owner are tried first, then rooms around `busy`, each in the order right,
    // left, below, above; the first room that takes the full size wins.
    for (const TScreenRect* keepClear : {&owner, &busy})
        for (const TScreenRect& room : RoomsAround(screen, *keepClear))
            if (room.Width >= width && room.Height >= height)
                return FitInto(room, width, height, owner);

    // The fallback takes, among the rooms around `busy` that meet the minimum size, the one with
    // the largest clipped area; on a tie, the earlier room stays.
    const TScreenRect* best = nullptr;
    long bestArea = 0;
    const std::array<TScreenRect, 4> rooms = RoomsAround(screen, busy);
    for (const TScreenRect& room : rooms)
    {
        const long area = static_cast<long>(std::min(width, room.Width)) * std::min(height, room.Height);
        if (room.Width >= minWidth && room.Height >= minHeight && area > bestArea)
        {
            best = &room;
            bestArea = area;
        }
    }
    if (best)
        return FitInto(*best, std::min(width, best->Width), std::min(height, best->Height), owner);

    // No room beside: the corner farthest from the designer's edits and table, which sit top left.
    const int w = std::min(width, screen.Width);
    const int h = std::min(height, screen.Height);
    return {screen.Left + screen.Width - w, screen.Top + screen.Height - h, w, h};
}

} // namespace sonvexa
