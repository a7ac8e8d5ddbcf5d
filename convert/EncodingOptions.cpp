/*
 * Turns the options window's state into decisions and back without touching any display: whether
 * the window is shown, how its controls start, and how the preset, the opus bitrate, the level
 * frame and the film choice are read. LevelTextsOf and ReadLevelTexts are a pair: the first
 * renders TLevelSettings as the frame's texts, matching offered items where it can, and the second
 * parses those texts back, checks them with CheckLevelSettings and writes `level` only when every
 * step passes. The film helpers prepare the "Add to film" controls and the notice shown before a
 * batch.
 */
#include "convert/EncodingOptions.h"

#include "convert/Level.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cmath>

namespace sonvexa
{

bool OptionsWindowNeeded(int fileCount, const std::string& outExt, int firstSampleRate)
{
    if (fileCount > 1)
        return true;
    if (SameTextAscii(outExt, ".mp3") || SameTextAscii(outExt, ".flac") || SameTextAscii(outExt, ".opus"))
        return true;
    // A single file to any other extension, or to ".wav" at 44100 Hz, gets no window.
    return SameTextAscii(outExt, ".wav") && firstSampleRate != 44100;
}

TOptionsSetup PrepareOptionsWindow(int fileCount, const std::string& outExt, const TTagTexts& probed)
{
    TOptionsSetup setup;
    const bool oneFile = fileCount == 1;
    const bool wav = SameTextAscii(outExt, ".wav");
    // For several files the edits keep the empty texts of a default TTagTexts.
    if (oneFile)
        setup.Edits = probed;
    setup.CheckBox1Checked = false;
    setup.EditsEnabled = oneFile && !wav;
    setup.CheckBox2Checked = !wav;
    setup.CheckBox2Enabled = !wav;
    setup.CompressionEnabled = SameTextAscii(outExt, ".mp3");
    setup.OpusEditEnabled = SameTextAscii(outExt, ".opus");
    return setup;
}

std::string PresetWord(int itemIndex)
{
    static const char* const words[] = {"medium", "standard", "extreme", "insane"};
    if (itemIndex < 0 || itemIndex > 3)
        return std::string();
    return words[itemIndex];
}

std::string ClampOpusBitrate(const std::string& text)
{
    double parsed = 0.0;
    // The bitrate is held as a 32-bit float, as the encoder settings are.
    float bitrate = TryStrToFloat(text, parsed) ? ToFloat32(parsed) : 96000.0f;
    if (bitrate < 40000.0f)
        bitrate = 40000.0f;
    if (bitrate > 320000.0f)
        bitrate = 320000.0f;
    return FloatToStrG(static_cast<double>(bitrate));
}

std::vector<std::string> TargetItems()
{
    std::vector<std::string> items;
    for (double target : OfferedTargetsLufs)
        items.push_back(FloatToStrG(target) + " LUFS");
    return items;
}

std::vector<std::string> DialogueItems()
{
    return {"0 dB", "+3 dB", "+6 dB"};
}

std::vector<std::string> DynamicRangeItems()
{
    return {"Decoder default", "As mastered", "Night"};
}

TLevelTexts LevelTextsOf(const TLevelSettings& level)
{
    TLevelTexts texts;
    texts.Loudness = level.Loudness;
    texts.Target = FloatToStrG(level.TargetLufs);
    // An exact text match swaps in the item, so -16 becomes "-16 LUFS", while a value that is not
    // offered, such as -14, stays the bare number "-14".
    for (const std::string& item : TargetItems())
        if (item == texts.Target + " LUFS")
            texts.Target = item;
    texts.TruePeak = FloatToStrG(level.CeilingDbtp);
    // A positive lift gets an explicit "+", so 6 reads "+6 dB" like its DialogueItems entry; 0
    // gives "0 dB" and a negative value keeps its own minus.
    texts.Dialogue = (level.DialogueDb > 0 ? "+" : "") + FloatToStrG(level.DialogueDb) + " dB";
    texts.DynamicRange = static_cast<int>(level.DynamicRange);
    return texts;
}

namespace
{
// A number, optionally followed by its unit.
bool NumberWithUnit(const std::string& text, const char* unit, double& value)
{
    const std::size_t first = text.find_first_not_of(' ');
    std::string body = first == std::string::npos ? std::string() : text.substr(first);
    const std::string u = unit;
    // The unit is cut only when something comes before it and is compared without case, so " -16
    // lufs" becomes "-16 " and then "-16" once the trailing spaces go. Text that is only "LUFS" is
    // passed on as it is.
    if (body.size() > u.size() && SameTextAscii(body.substr(body.size() - u.size()), u))
        body.erase(body.size() - u.size());
    while (!body.empty() && body.back() == ' ')
        body.pop_back();
    return ParseLevelNumber(body, value);
}
} // namespace

std::string ReadLevelTexts(const TLevelTexts& texts, TLevelSettings& level)
{
    // Parsing into a copy is what keeps `level` as it was on every early return below.
    TLevelSettings read = level;
    read.Loudness = texts.Loudness;
    if (!NumberWithUnit(texts.Target, "LUFS", read.TargetLufs))
        return "The loudness target \"" + texts.Target + "\" is not a number (for example -16)";
    if (!NumberWithUnit(texts.TruePeak, "dBTP", read.CeilingDbtp))
        return "The true-peak ceiling \"" + texts.TruePeak + "\" is not a number (for example -1)";
    if (!NumberWithUnit(texts.Dialogue, "dB", read.DialogueDb))
        return "The dialogue lift \"" + texts.Dialogue + "\" is not a number (for example +6)";
    if (texts.DynamicRange < 0 || texts.DynamicRange > 2)
        return "Choose how the dynamic range of AC-3 sources is treated";
    read.DynamicRange = static_cast<EDynamicRange>(texts.DynamicRange);
    // The target and the ceiling only count with loudness normalisation: a stale text there does
    // not block a peak-normalised batch.
    TLevelSettings checked = read;
    // The checked copy gets the frame's defaults, -16 and -1, so only the other fields can fail
    // the check; `read`, which is stored, still keeps the typed target and ceiling.
    if (!checked.Loudness)
        checked.TargetLufs = -16, checked.CeilingDbtp = -1;
    const std::string error = CheckLevelSettings(checked);
    if (!error.empty())
        return error;
    level = read;
    return {};
}

TFilmChoiceSetup PrepareFilmChoice(const std::vector<std::string>& files, const std::vector<bool>& hasVideo,
                                   EFilmContainer container)
{
    TFilmChoiceSetup setup;
    // The loop stops at the shorter of the two lists, and only the first file with video decides
    // the proposed name.
    for (std::size_t i = 0; i < files.size() && i < hasVideo.size(); ++i)
        if (hasVideo[i])
        {
            setup.Enabled = true;
            setup.ProposedName = ExtractFileName(FilmOutputName(files[i], container));
            break;
        }
    return setup;
}

void SettleFilmChoice(TFilmChoice& choice, bool containerChanged)
{
    const bool mp4Codec = choice.Codec == EFilmCodec::Opus || choice.Codec == EFilmCodec::Aac;
    // Nothing changes unless mp4 is paired with flac or ac3.
    if (choice.Container != EFilmContainer::Mp4 || mp4Codec)
        return;
    // Example: the user picks mp4 while flac is set, and the codec becomes opus; the user picks
    // flac while mp4 is set, and the container becomes matroska.
    if (containerChanged)
        choice.Codec = EFilmCodec::Opus;
    else
        choice.Container = EFilmContainer::Matroska;
}

std::string FilmCopyNotice(const std::vector<std::pair<std::string, std::vector<std::string>>>& leftOut,
                           const std::vector<std::string>& replaced)
{
    std::string text;
    // Each warning line starts with its film's file name; the lines about replaced files follow
    // after all the warnings.
    for (const auto& film : leftOut)
        for (const std::string& line : film.second)
            text += ExtractFileName(film.first) + ": " + line + "\n";
    for (const std::string& name : replaced)
        text += ExtractFileName(name) + " exists and will be replaced by the new copy\n";
    // The last newline is removed so the notice does not end in an empty line.
    if (!text.empty())
        text.pop_back();
    return text;
}

} // namespace sonvexa
