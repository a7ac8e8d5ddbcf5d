/*
 * Holds the process-wide dialog answerer and sends every dialog's Execute and both message helpers
 * through it. It also parses "caption|patterns" filters and completes typed save names from them.
 * Dialogs throws until SetDialogs has installed an answerer, so one must be installed before any
 * window shows a dialog or a message.
 */
#include "gui/Dialogs.h"

#include "platform/Text.h"

#include <stdexcept>

namespace sonvexa
{
namespace
{
// Keeps empty pieces: "a||b" gives a, an empty piece and b, and an empty text gives one empty
// piece.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::shared_ptr<TDialogs>& Current()
{
    static std::shared_ptr<TDialogs> current;
    return current;
}
} // namespace

TDialogs& Dialogs()
{
    if (!Current())
        throw std::logic_error("no dialog answerer installed");
    return *Current();
}

void SetDialogs(std::shared_ptr<TDialogs> dialogs)
{
    // An empty pointer makes Dialogs throw again.
    Current() = std::move(dialogs);
}

bool TOpenDialog::Execute()
{
    return Dialogs().ExecuteOpen(*this);
}
bool TSaveDialog::Execute()
{
    return Dialogs().ExecuteSave(*this);
}
bool TSelectDirectoryDialog::Execute()
{
    return Dialogs().ExecuteSelectDirectory(*this);
}

void ShowMessage(const std::string& text)
{
    Dialogs().ShowMessage(text, "Sonvexa");
}

void ShowNotice(const std::string& text)
{
    Dialogs().ShowNotice(text, "Sonvexa");
}

std::vector<TFilterEntry> ParseDialogFilter(const std::string& filter)
{
    std::vector<TFilterEntry> entries;
    // Split would turn an empty filter into one entry with an empty caption; here it gives no
    // entries.
    if (filter.empty())
        return entries;
    const std::vector<std::string> parts = Split(filter, '|');
    // "WAV|*.wav;*.wv|MP3|*.mp3" gives WAV with two patterns and MP3 with one; an odd count leaves
    // the last caption without patterns.
    for (std::size_t i = 0; i < parts.size(); i += 2)
    {
        TFilterEntry entry;
        entry.Caption = parts[i];
        if (i + 1 < parts.size())
            entry.Patterns = Split(parts[i + 1], ';');
        entries.push_back(entry);
    }
    return entries;
}

std::string CompleteSaveName(const std::string& typedName, const std::string& filter, int filterIndex,
                             const std::string& defaultExt)
{
    if (typedName.empty() || !ExtractFileExt(typedName).empty())
        return typedName;
    std::string ext = defaultExt;
    const std::vector<TFilterEntry> entries = ParseDialogFilter(filter);
    if (filterIndex >= 1 && filterIndex <= static_cast<int>(entries.size()))
    {
        const std::vector<std::string>& patterns =
            entries[static_cast<std::size_t>(filterIndex - 1)].Patterns;
        // Only a single plain pattern lends its extension: "wav|*.wav" at index 1 turns "out" into
        // "out.wav", while "*.*", two patterns or index 0 keep defaultExt.
        if (patterns.size() == 1 && patterns[0].size() > 2 && patterns[0].compare(0, 2, "*.") == 0 &&
            patterns[0].find_first_of("*?", 2) == std::string::npos)
            ext = patterns[0].substr(2);
    }
    if (ext.empty())
        return typedName;
    return typedName + "." + ext;
}

} // namespace sonvexa
