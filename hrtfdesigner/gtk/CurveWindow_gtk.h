// The curve window of the designer: what the user tunes by ear, drawn with cairo. On a logarithmic
// frequency axis the front and side damping curves (the table sampled at the test sample rate)
// and the selected test bands; below, the two 65-tap impulse responses placed after their delays.
// It follows the designer's texts as they parse; text that does not parse leaves the last good
// picture and says so in the status line. The same drawing writes a PNG. It takes its input even
// while the modal designer holds it (a window group of its own), so its close button, Escape and
// its Close button work at any time. GUI thread only.
#pragma once

#include "gui/Controls_gtk.h"
#include "hrtfdesigner/DesignerRules.h"

#include <cairo.h>

#include <optional>
#include <string>

namespace sonvexa
{

// Draws `picture` into a width x height area of `cr`.
void DrawCurves(cairo_t* cr, int width, int height, const TCurvePicture& picture);

// Draws `picture` into a new PNG file; false when cairo cannot write it.
bool WriteCurvesPng(const std::string& path, const TCurvePicture& picture, int width, int height);

class TCurveWindow : public TForm
{
public:
    TCurveWindow();

    // Parses `texts` into a new picture and redraws; on failure keeps the last good picture.
    void Update(const TDesignerTexts& texts);
    // The picture shown (none before the first text that parsed).
    const std::optional<TCurvePicture>& Picture() const { return Shown; }
    std::string StatusText() const { return Status.get_text().raw(); }
    // Opens the window beside `owner` (see PlaceBeside), clear of the owner's top `busyHeight`
    // pixels of client area, where its edits, lists and buttons are.
    void ShowBeside(Gtk::Window& owner, int busyHeight);

    Gtk::VBox Column;
    Gtk::DrawingArea Curves;
    Gtk::HBox Bottom;
    Gtk::Label Status;
    Gtk::Button Close;

    // The size it opens with and the smallest it is made to fit beside the designer (client area).
    static constexpr int OpenWidth = 760;
    static constexpr int OpenHeight = 560;
    static constexpr int SmallestWidth = 360;
    static constexpr int SmallestHeight = 260;

protected:
    bool on_key_press_event(GdkEventKey* event) override;

private:
    bool OnExpose(GdkEventExpose* event);
    Glib::RefPtr<Gtk::WindowGroup> Group;
    std::optional<TCurvePicture> Shown;
};

} // namespace sonvexa
