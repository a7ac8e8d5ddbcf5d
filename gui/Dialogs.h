// The windows' file dialogs and message boxes, behind one small interface: the desktop program
// answers them with the toolkit's dialogs, window tests answer them from a script. A dialog
// object keeps its settings between showings, as the windows expect (the save dialog remembers
// its directory). GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sonvexa
{

struct TFileDialog
{
    std::string Title;
    std::string Filter;             // "caption|pattern;pattern|caption|pattern", or empty for all files
    int FilterIndex = 1;            // counts from 1; 0 is taken as 1
    std::string DefaultExt;         // without dot
    std::string InitialDir;         // open dialogs: the folder the user last left it in, afterwards
    std::string FileName;           // proposed name in, chosen path out
    std::vector<std::string> Files; // every chosen path (open dialogs), in the dialog's order
};

// The entry an open dialog offers after those of its filter: every file.
constexpr const char* AllFilesCaption = "All files";

struct TOpenDialog : TFileDialog
{
    bool AllowMultiSelect = false;
    // A chosen name that does not exist is answered with a message and the dialog stays open.
    bool FileMustExist = false;
    bool Execute(); // true when the user picked; FileName and Files are then set
};

struct TSaveDialog : TFileDialog
{
    // Files the result must not replace (the inputs of a conversion): choosing one of them is
    // answered with a message naming it, and the dialog stays open. Reset by its user.
    std::vector<std::string> Protected;
    // True when the user picked; FileName is then the full path, completed with the extension of
    // the selected filter (or DefaultExt) when typed without one. An existing file is replaced only
    // after the user confirmed it.
    bool Execute();
};

struct TSelectDirectoryDialog
{
    std::string Title;
    std::string FileName; // chosen directory
    bool Execute();
};

// What answers the dialogs and message boxes.
class TDialogs
{
public:
    virtual ~TDialogs() = default;
    virtual bool ExecuteOpen(TOpenDialog& dialog) = 0;
    virtual bool ExecuteSave(TSaveDialog& dialog) = 0;
    virtual bool ExecuteSelectDirectory(TSelectDirectoryDialog& dialog) = 0;
    // A modal message box with one OK button.
    virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
    // A message box that does not wait for its OK: the caller goes on at once.
    virtual void ShowNotice(const std::string& text, const std::string& title) { ShowMessage(text, title); }
};

// The process-wide answerer; replaced by tests. Never null once one was installed.
TDialogs& Dialogs();
void SetDialogs(std::shared_ptr<TDialogs> dialogs);

// A modal message box with one OK button and the program's title.
void ShowMessage(const std::string& text);
// The same box, not modal: the caller goes on at once (reports from the end of a conversion).
void ShowNotice(const std::string& text);

// The name a save dialog delivers: a typed name without extension gets the extension of the
// selected filter entry when that entry is one plain "*.ext" pattern, else `defaultExt`.
// `filter` is "caption|pattern|caption|pattern..."; `filterIndex` counts from 1.
std::string CompleteSaveName(const std::string& typedName, const std::string& filter, int filterIndex,
                             const std::string& defaultExt);

// One entry of a "caption|pattern|..." filter.
struct TFilterEntry
{
    std::string Caption;
    std::vector<std::string> Patterns; // "*.wav", ... split at ';'
};
std::vector<TFilterEntry> ParseDialogFilter(const std::string& filter);

} // namespace sonvexa
