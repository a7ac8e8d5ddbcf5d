/*
 * Draws the designer's curve picture with cairo and hosts it in a window. DrawCurves always clears
 * to white and then, for a usable picture, draws two panels. DrawDamping puts translucent test
 * bands, a logarithmic grid and the three damping curves onto TDampingAxes, which maps Hz and
 * damping to pixels. DrawImpulses draws the three far-ear impulse responses as stems after dashed
 * delay markers. The expose handler and WriteCurvesPng both use DrawCurves, and TCurveWindow keeps
 * the last picture that parsed in Shown, so nothing new appears until Update has parsed fresh
 * texts.
 */
#include "hrtfdesigner/gtk/CurveWindow_gtk.h"

#include "platform/Text.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

namespace sonvexa
{
namespace
{

// Left edge of the frequency axis; lower frequencies, including the 0 Hz entry of each curve, are
// drawn at the left edge.
constexpr double LowestFrequency = 20.0;

// A panel's rectangle in pixels of the cairo context.
struct TArea
{
    double Left, Top, Width, Height;
};

void Colour(cairo_t* cr, double r, double g, double b, double a = 1.0)
{
    cairo_set_source_rgba(cr, r, g, b, a);
}

// Selects the font on every call, so callers can pass any size without keeping font state.
void Text(cairo_t* cr, double x, double y, const std::string& text, double size = 11.0)
{
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// Labels 1000 Hz and above in kHz with a "k" suffix, e.g. 2000 gives FloatToStrG(2) + "k"; lower
// frequencies stay in Hz.
std::string FrequencyLabel(double f)
{
    return f >= 1000.0 ? FloatToStrG(f / 1000.0) + "k" : FloatToStrG(f);
}

// Where frequencies and dampings of the upper panel lie.
struct TDampingAxes
{
    TArea A;
    double Top;     // the highest damping shown
    double Highest; // Hz at the right edge
    // Logarithmic mapping from 20 Hz to Highest. With Highest 22050, 20 Hz lands at A.Left, 22050
    // Hz at A.Left + A.Width, and 200 Hz at about 0.33 of the width, since log10(10) /
    // log10(1102.5) is about 1 / 3.04.
    double X(double f) const
    {
        const double span = std::log10(Highest / LowestFrequency);
        return A.Left + A.Width * std::log10(std::max(f, LowestFrequency) / LowestFrequency) / span;
    }
    // Linear: damping 0 sits on the bottom edge and Top on the top edge, so larger damping is
    // drawn higher.
    double Y(double v) const { return A.Top + A.Height * (1.0 - v / Top); }
};

// Drawn first, so the grid and the curves lie on top of the translucent yellow.
void DrawBands(cairo_t* cr, const TDampingAxes& axes, const std::vector<band>& bands)
{
    Colour(cr, 1.0, 0.85, 0.2, 0.45);
    for (const band& b : bands)
    {
        const double left = axes.X(b.Freq - b.Width * 0.5);
        // At least 2 px wide so a narrow band stays visible; the right side is then clipped to the
        // panel edge.
        const double right = std::max(axes.X(b.Freq + b.Width * 0.5), left + 2.0);
        cairo_rectangle(cr, left, axes.A.Top, std::min(right, axes.A.Left + axes.A.Width) - left,
                        axes.A.Height);
        cairo_fill(cr);
    }
}

void DrawDampingGrid(cairo_t* cr, const TDampingAxes& axes)
{
    const TArea& a = axes.A;
    cairo_set_line_width(cr, 1.0);
    // Vertical lines at 1, 2 and 5 times each power of ten: 20, 50, 100, 200, 500, 1k and so on up
    // to Highest; 10 Hz is skipped because it lies below LowestFrequency.
    for (double decade = 10.0; decade <= axes.Highest; decade *= 10.0)
        for (double step : {1.0, 2.0, 5.0})
        {
            const double f = decade * step;
            if (f < LowestFrequency || f > axes.Highest)
                continue;
            Colour(cr, 0.85, 0.85, 0.85);
            cairo_move_to(cr, axes.X(f), a.Top);
            cairo_line_to(cr, axes.X(f), a.Top + a.Height);
            cairo_stroke(cr);
            Colour(cr, 0.3, 0.3, 0.3);
            Text(cr, axes.X(f) - 8, a.Top + a.Height + 14, FrequencyLabel(f));
        }
    // Horizontal lines every 0.25 of damping up to Top; the 1e-9 keeps the top line when the
    // summed steps land a hair above Top.
    for (double v = 0.0; v <= axes.Top + 1e-9; v += 0.25)
    {
        Colour(cr, 0.85, 0.85, 0.85);
        cairo_move_to(cr, a.Left, axes.Y(v));
        cairo_line_to(cr, a.Left + a.Width, axes.Y(v));
        cairo_stroke(cr);
        Colour(cr, 0.3, 0.3, 0.3);
        Text(cr, a.Left - 34, axes.Y(v) + 4, FormatFloatFixed(v, 2));
    }
    Colour(cr, 0, 0, 0);
    cairo_rectangle(cr, a.Left, a.Top, a.Width, a.Height);
    cairo_stroke(cr);
}

// One curve: entry j lies at j * (rate / 2) / 64 Hz.
void DrawDampingCurve(cairo_t* cr, const TDampingAxes& axes, const RArray& values, double r, double g,
                      double b)
{
    // One point makes no line, and fewer than two entries would divide by zero in the step below.
    if (values.size() < 2)
        return;
    // Spreads the entries evenly from 0 Hz to Highest: with 65 entries and Highest 22050 the step
    // is 22050 / 64, about 344.5 Hz.
    const double step = axes.Highest / static_cast<double>(values.size() - 1);
    Colour(cr, r, g, b);
    cairo_set_line_width(cr, 2.0);
    for (std::size_t j = 0; j < values.size(); ++j)
    {
        const double px = axes.X(static_cast<double>(j) * step);
        if (j == 0)
            cairo_move_to(cr, px, axes.Y(values[j]));
        else
            cairo_line_to(cr, px, axes.Y(values[j]));
    }
    cairo_stroke(cr);
    // Dots on every entry, drawn after the line so the sampled points stand out.
    for (std::size_t j = 0; j < values.size(); ++j)
    {
        cairo_arc(cr, axes.X(static_cast<double>(j) * step), axes.Y(values[j]), 2.0, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// The upper panel: damping against frequency on a logarithmic axis.
void DrawDamping(cairo_t* cr, const TArea& a, const TCurvePicture& p)
{
    // The vertical scale starts at 1.0 and only grows, to the largest value of any of the three
    // curves, so no curve leaves the panel.
    double top = 1.0;
    for (const RArray* curve : {&p.FrontCurve, &p.SideCurve, &p.RearCurve})
        if (!curve->empty())
            top = std::max(top, static_cast<double>(*std::max_element(curve->begin(), curve->end())));
    // The right edge is half the sample rate.
    const TDampingAxes axes{a, top, p.SampleRate * 0.5};
    DrawBands(cr, axes, p.Bands);
    DrawDampingGrid(cr, axes);
    DrawDampingCurve(cr, axes, p.FrontCurve, 0.1, 0.3, 0.9);
    DrawDampingCurve(cr, axes, p.SideCurve, 0.85, 0.15, 0.1);
    DrawDampingCurve(cr, axes, p.RearCurve, 0.1, 0.6, 0.2);
    Colour(cr, 0, 0, 0);
    Text(cr, a.Left, a.Top - 8,
         "Damping at " + std::to_string(p.SampleRate) +
             " Hz: front (blue), side (red), back (green), test bands (yellow)",
         12);
}

// The lower panel: both impulse responses after their delays, the delays marked.
void DrawImpulses(cairo_t* cr, const TArea& a, const TCurvePicture& p)
{
    // The axis runs in samples from 0 to the longest delay plus the front response's length plus
    // two of margin; that one length serves all three responses.
    const int last = std::max({p.FrontDelaySamples, p.SideDelaySamples, p.RearDelaySamples}) +
                     static_cast<int>(p.FrontImpulse.size()) + 2;
    // Kept at least 1e-6 so all-zero responses cause no division by zero in y.
    double peak = 1e-6;
    for (const RArray* taps : {&p.FrontImpulse, &p.SideImpulse, &p.RearImpulse})
        for (float t : *taps)
            peak = std::max(peak, std::fabs(static_cast<double>(t)));
    auto x = [&](double n) { return a.Left + a.Width * n / last; };
    // Zero sits at mid-height; the 1.1 leaves a tenth of headroom above and below the largest tap.
    auto y = [&](double v) { return a.Top + a.Height * 0.5 * (1.0 - v / (peak * 1.1)); };

    cairo_set_line_width(cr, 1.0);
    Colour(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, a.Left, y(0));
    cairo_line_to(cr, a.Left + a.Width, y(0));
    cairo_stroke(cr);
    Colour(cr, 0, 0, 0);
    cairo_rectangle(cr, a.Left, a.Top, a.Width, a.Height);
    cairo_stroke(cr);

    // offset shifts each response's stems by 0, 0.3 or 0.6 of a sample and its label to 14, 28 or
    // 42 px below the top, so the three sets do not cover each other.
    auto taps = [&](const RArray& impulse, int delay, double offset, double r, double g, double b,
                    const std::string& name)
    {
        // The delay: a dashed line where the response starts.
        const double dashes[] = {4.0, 3.0};
        Colour(cr, r, g, b);
        cairo_set_dash(cr, dashes, 2, 0);
        cairo_move_to(cr, x(delay), a.Top);
        cairo_line_to(cr, x(delay), a.Top + a.Height);
        cairo_stroke(cr);
        // Dashing is switched off again before the solid stems.
        cairo_set_dash(cr, nullptr, 0, 0);
        Text(cr, x(delay) + 4, a.Top + 14 + 14 * offset / 0.3, name + " delay " + std::to_string(delay));
        cairo_set_line_width(cr, 1.5);
        for (std::size_t m = 0; m < impulse.size(); ++m)
        {
            const double px = x(delay + static_cast<double>(m) + offset);
            cairo_move_to(cr, px, y(0));
            cairo_line_to(cr, px, y(impulse[m]));
            cairo_stroke(cr);
            cairo_arc(cr, px, y(impulse[m]), 1.8, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        cairo_set_line_width(cr, 1.0);
    };
    taps(p.FrontImpulse, p.FrontDelaySamples, 0.0, 0.1, 0.3, 0.9, "front");
    taps(p.SideImpulse, p.SideDelaySamples, 0.3, 0.85, 0.15, 0.1, "side");
    taps(p.RearImpulse, p.RearDelaySamples, 0.6, 0.1, 0.6, 0.2, "back");

    Colour(cr, 0.3, 0.3, 0.3);
    // Sample numbers every 10 samples along the bottom edge.
    for (int n = 0; n <= last; n += 10)
        Text(cr, x(n) - 6, a.Top + a.Height + 14, std::to_string(n));
    Colour(cr, 0, 0, 0);
    Text(cr, a.Left, a.Top - 8, "Far-ear impulse responses (65 taps) after the interaural delay, in samples",
         12);
}

} // namespace

// The panels are drawn only when the front curve has at least two entries, the side curve has as
// many and the rate is positive; otherwise the area stays blank white.
void DrawCurves(cairo_t* cr, int width, int height, const TCurvePicture& picture)
{
    Colour(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    if (picture.FrontCurve.size() < 2 || picture.SideCurve.size() != picture.FrontCurve.size() ||
        picture.SampleRate <= 0)
        return;
    // 50 px on the left for the damping labels and 16 on the right; the upper panel takes 58% of
    // the height, and each panel keeps 26 px above for its title and 24 below for its axis labels.
    const double left = 50.0;
    const double right = 16.0;
    const double upper = 0.58 * height;
    DrawDamping(cr, {left, 26.0, width - left - right, upper - 26.0 - 24.0}, picture);
    DrawImpulses(cr, {left, upper + 26.0, width - left - right, height - upper - 26.0 - 24.0}, picture);
}

bool WriteCurvesPng(const std::string& path, const TCurvePicture& picture, int width, int height)
{
    // The context is destroyed before the write so the drawing is finished on the surface; the
    // surface is freed whether the write succeeds or not.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    DrawCurves(cr, width, height, picture);
    cairo_destroy(cr);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

TCurveWindow::TCurveWindow() : Column(false, 4), Bottom(false, 6)
{
    set_name("CurveForm");
    set_title("HRTF Curves");
    set_default_size(OpenWidth, OpenHeight);
    Curves.set_name("Curves");
    // The drawing area's smallest size leaves 20 px of width and 60 px of height of the smallest
    // client area for the border and the bottom row.
    Curves.set_size_request(SmallestWidth - 20, SmallestHeight - 60);
    Status.set_name("Status");
    Status.set_alignment(0.0f, 0.5f);
    Status.set_ellipsize(Pango::ELLIPSIZE_END);
    SetUpButton(Close, "Close", "Close");
    // Close only hides, so the window and its last picture stay for the next Show Curves.
    Close.signal_clicked().connect(sigc::mem_fun(*this, &TCurveWindow::hide));
    Bottom.pack_start(Status, Gtk::PACK_EXPAND_WIDGET);
    Bottom.pack_start(Close, Gtk::PACK_SHRINK);
    Column.pack_start(Curves, Gtk::PACK_EXPAND_WIDGET);
    Column.pack_start(Bottom, Gtk::PACK_SHRINK);
    Column.set_border_width(6);
    add(Column);
    Column.show_all();
    Curves.signal_expose_event().connect(sigc::mem_fun(*this, &TCurveWindow::OnExpose));
    // The modal designer grabs the input of its window group; in a group of its own this window
    // still gets its clicks, keys and the window manager's close.
    Group = Gtk::WindowGroup::create();
    Group->add_window(*this);
}

bool TCurveWindow::on_key_press_event(GdkEventKey* event)
{
    // Escape hides like the Close button; every other key goes to the base form.
    if (event->keyval == GDK_Escape)
    {
        hide();
        return true;
    }
    return TForm::on_key_press_event(event);
}

void TCurveWindow::ShowBeside(Gtk::Window& owner, int busyHeight)
{
    Glib::RefPtr<Gdk::Window> ownerWindow = owner.get_window();
    // Without a realised, visible owner there is nothing to place beside, so the window opens
    // wherever the window manager puts it.
    if (!ownerWindow || !owner.get_visible())
    {
        show();
        return;
    }
    Gdk::Rectangle frame;
    // The frame extents include the owner's decorations; get_origin gives the screen position of
    // its client area.
    ownerWindow->get_frame_extents(frame);
    int clientLeft = 0;
    int clientTop = 0;
    ownerWindow->get_origin(clientLeft, clientTop);
    const Glib::RefPtr<Gdk::Screen> screen = owner.get_screen();
    Gdk::Rectangle monitor;
    screen->get_monitor_geometry(screen->get_monitor_at_window(ownerWindow), monitor);

    // This window's frame is taken to be as thick as the designer's.
    const int extraWidth = std::max(0, frame.get_width() - owner.get_allocation().get_width());
    const int extraHeight = std::max(0, frame.get_height() - owner.get_allocation().get_height());
    const TScreenRect owned{frame.get_x(), frame.get_y(), frame.get_width(), frame.get_height()};
    // busy covers the owner's frame from its top down to busyHeight pixels below the top of its
    // client area.
    const TScreenRect busy{frame.get_x(), frame.get_y(), frame.get_width(),
                           clientTop + busyHeight - frame.get_y()};
    // The sizes given to PlaceBeside include the decorations, so they compare with the owner's
    // frame.
    const TScreenRect place =
        PlaceBeside({monitor.get_x(), monitor.get_y(), monitor.get_width(), monitor.get_height()}, owned,
                    busy, OpenWidth + extraWidth, OpenHeight + extraHeight, SmallestWidth + extraWidth,
                    SmallestHeight + extraHeight);
    move(place.Left, place.Top);
    // resize takes the client size, so the decorations come off again, keeping at least 1 px each
    // way.
    resize(std::max(1, place.Width - extraWidth), std::max(1, place.Height - extraHeight));
    show();
}

void TCurveWindow::Update(const TDesignerTexts& texts)
{
    try
    {
        // Shown is assigned only when MakeCurvePicture returns, so a throw keeps the previous
        // picture.
        Shown = MakeCurvePicture(texts);
        Status.set_text("Curves at " + std::to_string(Shown->SampleRate) + " Hz, front delay " +
                        std::to_string(Shown->FrontDelaySamples) + " samples, side delay " +
                        std::to_string(Shown->SideDelaySamples) + " samples, back delay " +
                        std::to_string(Shown->RearDelaySamples) + " samples");
    }
    catch (const std::exception& e)
    {
        // what() is made valid UTF-8 before it goes into the label.
        Status.set_text(MakeValidUtf8(std::string("Cannot use the lists or edits as they are (") + e.what() +
                                      "): the last good curves are shown."));
    }
    // Redraws in both cases, from whatever Shown holds.
    Curves.queue_draw();
}

bool TCurveWindow::OnExpose(GdkEventExpose*)
{
    Glib::RefPtr<Gdk::Window> window = Curves.get_window();
    // Not realised yet: nothing to draw on.
    if (!window)
        return true;
    cairo_t* cr = gdk_cairo_create(window->gobj());
    const Gtk::Allocation size = Curves.get_allocation();
    // Before the first parsed picture the area is just painted white.
    if (Shown)
        DrawCurves(cr, size.get_width(), size.get_height(), *Shown);
    else
    {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    // Returning true marks the expose as handled here.
    return true;
}

} // namespace sonvexa
