// The encoding options window as the batch driver prepares it: the tag captions go grey with
// their edits, and the four tags stand in one column.
#include "convert/EncodingOptions.h"
#include "convert/gtk/EncodingOptionsWindow_gtk.h"
#include "support/GuiTest.h"

#include <gtest/gtest.h>

namespace sonvexa
{
namespace
{

// One row of the parameter table: the file count and output extension handed to
// PrepareOptionsWindow, and whether the four tag edits and their captions are then expected to be
// sensitive.
struct TTagCase
{
    // Becomes the test name's suffix through the generator lambda of the instantiation, so it must
    // stay a valid test-name identifier and be unique among the rows.
    const char* Name;
    int Files;
    const char* OutExt;
    bool Editable;
};

class TagCaptions : public ::testing::TestWithParam<TTagCase>
{
};

TEST_P(TagCaptions, GreyOutWithTheirEdits)
{
    const TTagCase& c = GetParam();
    TEncodingOptionsWindow window;
    // Four tag values are passed, but only sensitivity and placement are checked below, never the
    // text.
    window.Prepare(PrepareOptionsWindow(c.Files, c.OutExt, {"Artist", "Title", "Album", "2024"}));
    const std::pair<Gtk::Label*, Gtk::Entry*> tags[] = {{&window.Label1, &window.Edit1},
                                                        {&window.Label2, &window.Edit2},
                                                        {&window.Label3, &window.Edit3},
                                                        {&window.Label4, &window.Edit4}};
    // The caption text is streamed into each failure so the failing tag can be told apart.
    for (const auto& [label, edit] : tags)
    {
        EXPECT_EQ(edit->get_sensitive(), c.Editable) << label->get_text();
        EXPECT_EQ(label->get_sensitive(), c.Editable) << label->get_text();
    }
    // Allocations come from layout, which runs once the window is shown and the main loop has
    // turned, so the column check waits for PumpFor.
    window.show();
    test::PumpFor(100);
    for (const auto& [label, edit] : tags)
    {
        // Equal left edges for every edit and for every caption mean the four tags stand in one
        // column.
        EXPECT_EQ(edit->get_allocation().get_x(), window.Edit1.get_allocation().get_x()) << label->get_text();
        EXPECT_EQ(label->get_allocation().get_x(), window.Label1.get_allocation().get_x())
            << label->get_text();
    }
}

// Only a single file going to .flac leaves the tags editable; several files, or a .wav target,
// grey edits and captions alike.
INSTANTIATE_TEST_SUITE_P(Setups, TagCaptions,
                         ::testing::Values(TTagCase{"OneFileToFlac", 1, ".flac", true},
                                           TTagCase{"SeveralFiles", 3, ".flac", false},
                                           TTagCase{"OneFileToWav", 1, ".wav", false}),
                         [](const ::testing::TestParamInfo<TTagCase>& p)
                         { return std::string(p.param.Name); });

} // namespace
} // namespace sonvexa
