// The toolkit's file dialogs as the program uses them: a name typed without extension is completed
// from the selected entry, an existing file is replaced only after the user agreed, and an open
// dialog offers every file besides its filter.
#include "app/Application_gtk.h"
#include "app/MainWindowRules.h"
#include "platform/Paths.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

template <typename T> T* FindShown()
{
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* found = dynamic_cast<T*>(window); found && found->get_visible())
            return found;
    return nullptr;
}

// Answers the dialogs one step after the other: the chooser gets `typed` and OK; the question
// whether to replace gets the next answer of `replace`; a chooser shown again is cancelled once
// the answers are used up.
struct TSaveScript
{
    std::string Folder;
    std::string Typed;
    std::vector<Gtk::ResponseType> Replace;
    std::vector<std::string> Questions;
    std::size_t Asked = 0;
    std::vector<std::string> Titles; // of the questions
    // The answering timer refers to this script: it goes with it, before a later test's dialog.
    sigc::connection Timer;
    ~TSaveScript() { Timer.disconnect(); }
};

void Drive(TSaveScript& script)
{
    script.Timer = Glib::signal_timeout().connect(
        [&script]
        {
            if (auto* question = FindShown<Gtk::MessageDialog>())
            {
                script.Questions.push_back(question->property_text().get_value());
                script.Titles.push_back(question->get_title());
                question->response(script.Replace.at(script.Asked++));
                return true;
            }
            if (auto* chooser = FindShown<Gtk::FileChooserDialog>())
            {
                if (script.Asked >= script.Replace.size() && !script.Questions.empty() &&
                    script.Replace.back() == Gtk::RESPONSE_NO)
                {
                    chooser->response(Gtk::RESPONSE_CANCEL);
                    return false;
                }
                chooser->set_current_folder(script.Folder);
                chooser->set_current_name(script.Typed);
                test::PumpFor(100);
                chooser->response(Gtk::RESPONSE_OK);
                return script.Asked < script.Replace.size();
            }
            return true;
        },
        50);
}

class SaveDialog : public ::testing::Test
{
protected:
    void SetUp() override { SetDialogs(std::make_shared<TGtkDialogs>()); }
    void TearDown() override { test::ResetScripted(); }

    TSaveDialog MakeDialog()
    {
        TSaveDialog dialog;
        dialog.Filter = SaveDialog2Filter;
        dialog.FilterIndex = 3;
        dialog.DefaultExt = "flac";
        dialog.InitialDir = Dir.Dir;
        return dialog;
    }
    test::TScratchDir Dir;
};

TEST_F(SaveDialog, CompletesATypedNameFromTheSelectedEntry)
{
    TSaveScript script{Dir.Dir, "song_HP", {}, {}, 0, {}, {}};
    Drive(script);
    TSaveDialog dialog = MakeDialog();
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, Dir.File("song_HP.flac"));
    EXPECT_TRUE(script.Questions.empty());
}

TEST_F(SaveDialog, AsksBeforeReplacingAndKeepsTheFileWhenRefused)
{
    test::WriteLines(Dir.File("song_HP.flac"), {"keep me"});
    TSaveScript script{Dir.Dir, "song_HP", {Gtk::RESPONSE_NO}, {}, 0, {}, {}};
    Drive(script);
    TSaveDialog dialog = MakeDialog();
    EXPECT_FALSE(dialog.Execute());
    ASSERT_EQ(script.Questions.size(), 1u);
    EXPECT_NE(script.Questions[0].find("song_HP.flac"), std::string::npos);
    // A box without a title would show the toolkit's program name or nothing in its frame.
    EXPECT_EQ(script.Titles.at(0), "Sonvexa");
    EXPECT_EQ(LoadTextLines(Dir.File("song_HP.flac")), std::vector<std::string>{"keep me"});
}

TEST_F(SaveDialog, ReplacesAfterTheUserAgreed)
{
    test::WriteLines(Dir.File("song_HP.flac"), {"old"});
    TSaveScript script{Dir.Dir, "song_HP.flac", {Gtk::RESPONSE_YES}, {}, 0, {}, {}};
    Drive(script);
    TSaveDialog dialog = MakeDialog();
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, Dir.File("song_HP.flac"));
    EXPECT_EQ(script.Questions.size(), 1u);
}

// Whether `filter` shows a file named `name`.
bool Shows(const Gtk::FileFilter& filter, const std::string& name)
{
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name.c_str();
    return gtk_file_filter_filter(const_cast<GtkFileFilter*>(filter.gobj()), &info);
}

TEST(OpenDialog, OffersAllFilesAfterItsFilterSoEveryReadableTypeCanBePicked)
{
    SetDialogs(std::make_shared<TGtkDialogs>());
    std::vector<std::string> names;
    std::vector<std::string> shownByEach;
    Glib::signal_timeout().connect(
        [&]
        {
            auto* chooser = FindShown<Gtk::FileChooserDialog>();
            if (!chooser)
                return true;
            for (const Gtk::FileFilter* filter : chooser->list_filters())
            {
                names.push_back(filter->get_name());
                std::string shown;
                for (const char* file : {"a.ac3", "film.mka", "film.mkv", "x.eac3", "x.thd"})
                    if (Shows(*filter, file))
                        shown += std::string(shown.empty() ? "" : " ") + file;
                shownByEach.push_back(shown);
            }
            if (chooser->get_filter())
                names.push_back("selected: " + chooser->get_filter()->get_name());
            chooser->response(Gtk::RESPONSE_CANCEL);
            return false;
        },
        50);
    TOpenDialog dialog;
    dialog.Filter = "Audio files|*.dts;*.ac3;*.wav";
    dialog.FilterIndex = 1;
    EXPECT_FALSE(dialog.Execute());
    test::ResetScripted();
    EXPECT_EQ(names, (std::vector<std::string>{"Audio files", "All files", "selected: Audio files"}));
    EXPECT_EQ(shownByEach, (std::vector<std::string>{"a.ac3", "a.ac3 film.mka film.mkv x.eac3 x.thd"}));
}

} // namespace
} // namespace sonvexa
