// The options window's decisions that need no display: when it is shown, how its controls are
// prepared, and how the preset and the opus bitrate are read back. Any thread.
#pragma once

#include <string>

namespace sonvexa
{

// The window is shown for several files, for an encoded output (".mp3", ".flac", ".opus"), and for
// a ".wav" output whose first file is not at 44100 Hz. Extensions compare without letter case.
bool OptionsWindowNeeded(int fileCount, const std::string& outExt, int firstSampleRate);

// The tag texts shown in the four edits.
struct TTagTexts
{
    std::string Artist, Title, Album, Year;
};

// How the controls are set before the window is shown.
struct TOptionsSetup
{
    TTagTexts Edits;           // Edit1 artist, Edit2 title, Edit3 album, Edit4 year
    bool EditsEnabled = false; // the four edits
    bool CheckBox1Checked = false;
    bool CheckBox2Checked = false;
    bool CheckBox2Enabled = false;
    bool CompressionEnabled = false;
    bool OpusEditEnabled = false;
};

// One file shows its probed tags (several files: empty edits). Tags are editable for one file with
// an encoded output; deleting the WAV is offered and ticked for any encoded output; the preset
// belongs to ".mp3" and the bitrate to ".opus".
TOptionsSetup PrepareOptionsWindow(int fileCount, const std::string& outExt, const TTagTexts& probed);

// Compression's item index 0..3 gives "medium", "standard", "extreme", "insane"; any other index
// an empty word.
std::string PresetWord(int itemIndex);

// The opus bitrate as the window writes it back: the text as a 32-bit float, clamped to
// 40000..320000; text that is not a number gives 96000. Decimal text ("96000").
std::string ClampOpusBitrate(const std::string& text);

} // namespace sonvexa
