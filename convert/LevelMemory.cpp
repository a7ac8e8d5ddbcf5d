/*
 * Keeps the level settings between runs in a small key=value text file in the user's config
 * folder. LevelSettingsText writes the keys that ParseLevelSettingsText reads back. Loading reads
 * at most 4096 characters and gives defaults for a missing file or for settings that fail
 * CheckLevelSettings. Saving writes a temporary file beside the target and renames it over the
 * target.
 */
#include "convert/LevelMemory.h"

#include "convert/Level.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvexa
{

std::string LevelSettingsText(const TLevelSettings& level)
{
    return "loudness=" + std::string(level.Loudness ? "1" : "0") +
           "\ntarget=" + FloatToStrG(level.TargetLufs) + "\nceiling=" + FloatToStrG(level.CeilingDbtp) +
           "\ndialogue=" + FloatToStrG(level.DialogueDb) + "\ndrc=" + DynamicRangeWord(level.DynamicRange) +
           "\n";
}

// Lines without '=' and unknown keys are skipped, and a number that fails to parse keeps its
// default. If any value then falls out of range, the whole file is discarded for defaults.
TLevelSettings ParseLevelSettingsText(const std::string& text)
{
    TLevelSettings level;
    for (const std::string& line : SplitLines(text))
    {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "loudness")
            level.Loudness = value == "1";
        else if (key == "target")
            ParseLevelNumber(value, level.TargetLufs);
        else if (key == "ceiling")
            ParseLevelNumber(value, level.CeilingDbtp);
        else if (key == "dialogue")
            ParseLevelNumber(value, level.DialogueDb);
        else if (key == "drc")
            ParseDynamicRange(value, level.DynamicRange);
    }
    return CheckLevelSettings(level).empty() ? level : TLevelSettings();
}

std::string LevelSettingsPath()
{
    // XDG_CONFIG_HOME is used only when it is absolute; otherwise the folder is ".config" appended
    // to HomeDirectory().
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder =
        config != nullptr && config[0] == '/' ? std::string(config) : HomeDirectory() + ".config";
    // Drops a trailing slash so that the joined path has a single '/'.
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + "/sonvexa/level.conf";
}

TLevelSettings LoadLevelSettings()
{
    std::ifstream in(LevelSettingsPath(), std::ios::binary);
    if (!in)
        return TLevelSettings();
    std::ostringstream text;
    text << in.rdbuf();
    return ParseLevelSettingsText(text.str().substr(0, 4096));
}

bool SaveLevelSettings(const TLevelSettings& level)
{
    const std::string path = LevelSettingsPath();
    // The loop below makes each prefix of this folder that ends before a '/', skipping the leading
    // one, and accepts prefixes that already exist.
    const std::string folder = ExtractFilePath(path);
    // The folders may not exist yet; each is made private to the user, as a config folder is.
    for (std::size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
        if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    // mkstemp replaces the X's with a unique name and creates the file in the same folder. The
    // rename then stays on one filesystem and replaces the old file whole or not at all.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const std::string text = LevelSettingsText(level);
    // A short write counts as a failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary file is removed and the existing settings file is left
    // untouched.
    if (written && closed && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace sonvexa
