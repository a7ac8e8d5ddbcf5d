// The options window's decisions that need no display: when it is shown, how its controls are
// prepared, and how the preset and the opus bitrate are read back. Any thread.
#pragma once

#include "convert/AddToFilm.h"
#include "convert/LevelSettings.h"

#include <string>
#include <vector>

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

// The "Level" frame's controls as texts and choices.
struct TLevelTexts
{
    bool Loudness = false;       // LevelLoudness ticked (else LevelPeak)
    std::string Target = "-16";  // LevelTarget: an offered item ("-18 LUFS") or a number
    std::string TruePeak = "-1"; // LevelTruePeak, dBTP
    std::string Dialogue = "0";  // LevelDialogue: an offered item ("+6 dB") or a number
    int DynamicRange = 0;        // LevelDrc: 0 the decoder's default, 1 as mastered, 2 night
};
// The items offered: "-16 LUFS", "-18 LUFS", "-20 LUFS", "-23 LUFS"; "0 dB", "+3 dB", "+6 dB";
// "Decoder default", "As mastered", "Night".
std::vector<std::string> TargetItems();
std::vector<std::string> DialogueItems();
std::vector<std::string> DynamicRangeItems();
// How the frame shows `level` (numbers with a point; offered values as their items).
TLevelTexts LevelTextsOf(const TLevelSettings& level);
// Reads the frame: "" and `level` set, or the message for the user (the value that is wrong and
// its range); `level` is then left as it was. A unit after a number ("LUFS", "dB", "dBTP") is
// allowed.
std::string ReadLevelTexts(const TLevelTexts& texts, TLevelSettings& level);
// The "Add to film" choice: a copy of each chosen film with the converted track added.
struct TFilmChoice
{
    bool Add = false;
    EFilmCodec Codec = EFilmCodec::Opus;
    EFilmContainer Container = EFilmContainer::Matroska;
    std::string Title; // "" gives the default title of the conversion's kind
};

// Offered only when a chosen file has video; shows the copy's name for the first such file
// ("<name>.headphones.mkv"), or "" when none has video.
struct TFilmChoiceSetup
{
    bool Enabled = false;
    std::string ProposedName; // without folder
};
TFilmChoiceSetup PrepareFilmChoice(const std::vector<std::string>& files, const std::vector<bool>& hasVideo,
                                   EFilmContainer container);

// mp4 takes only opus and aac: choosing mp4 with flac or ac3 moves the codec to opus, choosing
// flac or ac3 with mp4 moves the container to mkv. `containerChanged` tells which the user just
// changed.
void SettleFilmChoice(TFilmChoice& choice, bool containerChanged);

// What the user is told before a batch with film copies starts, one line each: what each copy
// leaves out and which older files it replaces; "" when there is nothing to tell. `leftOut` holds, per
// film, its name and its warning lines.
std::string FilmCopyNotice(const std::vector<std::pair<std::string, std::vector<std::string>>>& leftOut,
                           const std::vector<std::string>& replaced);

} // namespace sonvexa
