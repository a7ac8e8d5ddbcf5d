// The curve window of the designer: what the user tunes by ear, drawn with cairo. On a logarithmic
// frequency axis the front and side damping curves (the table sampled at the test sample rate)
// and the selected test bands; below, the two 65-tap impulse responses placed after their delays.
// It follows the designer's texts as they parse; text that does not parse leaves the last good
// picture and says so in the status line. The same drawing writes a PNG. GUI thread only.
#pragma once

#include "app/Controls_gtk.h"
#include "hrtfdesigner/hoofdschermHRTF.h"

#include <cairo.h>

#include <optional>
#include <string>

namespace sonvexa
{

// Draws `picture` into a width x height area of `cr`.
void DrawCurves(cairo_t* cr, int width, int height, const TCurvePicture& picture);

// Draws `picture` into a new PNG file; false when cairo cannot write it.
bool WriteCurvesPng(const std::string& path, const TCurvePicture& picture, int width, int height);

class TCurveForm : public TForm
{
public:
    TCurveForm();

    // Parses `texts` into a new picture and redraws; on failure keeps the last good picture.
    void Update(const TDesignerTexts& texts);
    // The picture shown (none before the first text that parsed).
    const std::optional<TCurvePicture>& Picture() const { return Shown; }
    std::string StatusText() const { return Status.get_text().raw(); }

    Gtk::VBox Column;
    Gtk::DrawingArea Curves;
    Gtk::Label Status;

private:
    bool OnExpose(GdkEventExpose* event);
    std::optional<TCurvePicture> Shown;
};

} // namespace sonvexa
