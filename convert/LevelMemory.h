// The desktop program's level choices remembered for its next start: one small text file,
// $XDG_CONFIG_HOME/sonvexa/level.conf (else ~/.config/sonvexa/level.conf), "key=value" lines.
//
// Threads: the GUI thread (the only user); the text functions are pure. Failures: loading gives
// the defaults for a missing, unreadable or damaged file; saving returns false (nothing throws).
#pragma once

#include "convert/LevelSettings.h"

#include <string>

namespace sonvexa
{

std::string LevelSettingsText(const TLevelSettings& level);
// Unknown keys and unreadable values are passed over; values out of range give the defaults.
TLevelSettings ParseLevelSettingsText(const std::string& text);
std::string LevelSettingsPath();
TLevelSettings LoadLevelSettings();
// Written under a temporary name beside it and renamed: a crash never leaves half a file.
bool SaveLevelSettings(const TLevelSettings& level);

} // namespace sonvexa
