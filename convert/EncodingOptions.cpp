#include "convert/EncodingOptions.h"

#include "platform/Paths.h"
#include "platform/Text.h"

namespace sonvexa
{

bool OptionsWindowNeeded(int fileCount, const std::string& outExt, int firstSampleRate)
{
    if (fileCount > 1)
        return true;
    if (SameTextAscii(outExt, ".mp3") || SameTextAscii(outExt, ".flac") || SameTextAscii(outExt, ".opus"))
        return true;
    return SameTextAscii(outExt, ".wav") && firstSampleRate != 44100;
}

TOptionsSetup PrepareOptionsWindow(int fileCount, const std::string& outExt, const TTagTexts& probed)
{
    TOptionsSetup setup;
    const bool oneFile = fileCount == 1;
    const bool wav = SameTextAscii(outExt, ".wav");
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

TFilmChoiceSetup PrepareFilmChoice(const std::vector<std::string>& files, const std::vector<bool>& hasVideo,
                                   EFilmContainer container)
{
    TFilmChoiceSetup setup;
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
    if (choice.Container != EFilmContainer::Mp4 || mp4Codec)
        return;
    if (containerChanged)
        choice.Codec = EFilmCodec::Opus;
    else
        choice.Container = EFilmContainer::Matroska;
}

std::string FilmCopyNotice(const std::vector<std::pair<std::string, std::vector<std::string>>>& leftOut,
                           const std::vector<std::string>& replaced)
{
    std::string text;
    for (const auto& film : leftOut)
        for (const std::string& line : film.second)
            text += ExtractFileName(film.first) + ": " + line + "\n";
    for (const std::string& name : replaced)
        text += ExtractFileName(name) + " exists and will be replaced by the new copy\n";
    if (!text.empty())
        text.pop_back();
    return text;
}

} // namespace sonvexa
