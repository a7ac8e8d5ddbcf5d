#include "gui/Dialogs_gtk.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <gtkmm.h>

#include <algorithm>

namespace sonvexa
{
namespace
{
// Adds the entries of a "caption|patterns|..." filter, and after them one that shows every file
// when `allFiles` is set; returns the entries of the filter in order.
std::vector<Gtk::FileFilter*> AddFilters(Gtk::FileChooserDialog& chooser, const TFileDialog& dialog,
                                         bool allFiles = false)
{
    std::vector<Gtk::FileFilter*> filters;
    for (const TFilterEntry& entry : ParseDialogFilter(dialog.Filter))
    {
        auto* filter = Gtk::manage(new Gtk::FileFilter());
        filter->set_name(entry.Caption);
        for (const std::string& pattern : entry.Patterns)
            filter->add_pattern(pattern);
        chooser.add_filter(*filter);
        filters.push_back(filter);
    }
    if (allFiles && !filters.empty())
    {
        auto* everything = Gtk::manage(new Gtk::FileFilter());
        everything->set_name(AllFilesCaption);
        everything->add_pattern("*");
        chooser.add_filter(*everything);
    }
    const int index = dialog.FilterIndex < 1 ? 1 : dialog.FilterIndex;
    if (index <= static_cast<int>(filters.size()))
        chooser.set_filter(*filters[static_cast<std::size_t>(index - 1)]);
    if (!dialog.InitialDir.empty())
        chooser.set_current_folder(dialog.InitialDir);
    return filters;
}

int SelectedFilterIndex(Gtk::FileChooserDialog& chooser, const std::vector<Gtk::FileFilter*>& filters)
{
    const Gtk::FileFilter* selected = chooser.get_filter();
    for (std::size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == selected)
            return static_cast<int>(i) + 1;
    return 0;
}

bool AskReplace(Gtk::Window& parent, const std::string& path)
{
    Gtk::MessageDialog ask(parent,
                           "A file named \"" + MakeValidUtf8(ExtractFileName(path)) +
                               "\" already exists. Do you want to replace it?",
                           false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_YES_NO, true);
    ask.set_title("Sonvexa");
    return ask.run() == Gtk::RESPONSE_YES;
}

bool IsProtected(const TSaveDialog& dialog, const std::string& name)
{
    for (const std::string& file : dialog.Protected)
        if (FileExists(name) && SameFile(file, name))
            return true;
    return false;
}

} // namespace

bool TGtkDialogs::ExecuteOpen(TOpenDialog& dialog)
{
    Gtk::FileChooserDialog chooser(dialog.Title.empty() ? "Open" : dialog.Title,
                                   Gtk::FILE_CHOOSER_ACTION_OPEN);
    chooser.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    chooser.add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_OK);
    chooser.set_select_multiple(dialog.AllowMultiSelect);
    chooser.set_local_only(true);
    // The program reads more types than a filter can name (any file ffmpeg knows): every open
    // dialog also offers all files.
    AddFilters(chooser, dialog, true);
    int response = Gtk::RESPONSE_CANCEL;
    std::vector<std::string> chosen;
    while ((response = chooser.run()) == Gtk::RESPONSE_OK)
    {
        chosen = chooser.get_filenames();
        // The toolkit accepts a typed name that is not there; say so and let the user choose again.
        const auto missing = std::find_if(chosen.begin(), chosen.end(),
                                          [](const std::string& name) { return !FileExists(name); });
        if (!dialog.FileMustExist || missing == chosen.end())
            break;
        Gtk::MessageDialog refuse(
            chooser, "\"" + MakeValidUtf8(*missing) + "\" does not exist. Choose an existing file.", false,
            Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true);
        refuse.set_title("Sonvexa");
        refuse.run();
    }
    // The next showing opens where the user left this one, also after Cancel.
    const std::string folder = chooser.get_current_folder();
    if (!folder.empty())
        dialog.InitialDir = folder;
    if (response != Gtk::RESPONSE_OK || chosen.empty())
        return false;
    dialog.Files = chosen;
    dialog.FileName = dialog.Files.front();
    return true;
}

bool TGtkDialogs::ExecuteSave(TSaveDialog& dialog)
{
    Gtk::FileChooserDialog chooser(dialog.Title.empty() ? "Save" : dialog.Title,
                                   Gtk::FILE_CHOOSER_ACTION_SAVE);
    chooser.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    chooser.add_button(Gtk::Stock::SAVE, Gtk::RESPONSE_OK);
    chooser.set_local_only(true);
    const auto filters = AddFilters(chooser, dialog);
    if (!dialog.FileName.empty())
        chooser.set_current_name(ExtractFileName(dialog.FileName));
    while (chooser.run() == Gtk::RESPONSE_OK)
    {
        const std::string typed = chooser.get_filename();
        const std::string name =
            CompleteSaveName(typed, dialog.Filter, SelectedFilterIndex(chooser, filters), dialog.DefaultExt);
        // The name is completed after the user typed it, so the toolkit's own question would ask
        // about the wrong file: ask here, about the file that would be replaced.
        if (IsProtected(dialog, name))
        {
            Gtk::MessageDialog refuse(chooser,
                                      "\"" + MakeValidUtf8(ExtractFileName(name)) +
                                          "\" is one of the files to convert and cannot be replaced by the "
                                          "result. Choose another name.",
                                      false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true);
            refuse.set_title("Sonvexa");
            refuse.run();
            continue;
        }
        if (FileExists(name) && !AskReplace(chooser, name))
            continue;
        dialog.FileName = name;
        dialog.Files = {name};
        return true;
    }
    return false;
}

bool TGtkDialogs::ExecuteSelectDirectory(TSelectDirectoryDialog& dialog)
{
    Gtk::FileChooserDialog chooser(dialog.Title.empty() ? "Select Directory" : dialog.Title,
                                   Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
    chooser.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    chooser.add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_OK);
    if (chooser.run() != Gtk::RESPONSE_OK)
        return false;
    dialog.FileName = chooser.get_filename();
    return true;
}

void TGtkDialogs::ShowMessage(const std::string& text, const std::string& title)
{
    Gtk::MessageDialog box(MakeValidUtf8(text), false,
                           title == "Error" ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
    box.set_title(title);
    box.run();
}

void TGtkDialogs::ShowNotice(const std::string& text, const std::string& title)
{
    // Lives until its OK (or its close) and deletes itself; nobody waits for it.
    auto* box = new Gtk::MessageDialog(MakeValidUtf8(text), false,
                                       title == "Error" ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO,
                                       Gtk::BUTTONS_OK, false);
    box->set_title(title);
    box->signal_response().connect(
        [box](int)
        {
            box->hide();
            // Not from inside its own signal: once the toolkit is done with it.
            Glib::signal_idle().connect_once([box] { delete box; });
        });
    box->show();
}

} // namespace sonvexa
