#include "convert/EncodingOptions.h"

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

} // namespace sonvexa
