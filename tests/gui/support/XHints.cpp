// Reads a window's hints from the X server. On its own: the X headers define macros (Button1,
// None, ...) that clash with the widgets' names.
#include "support/GuiTest.h"

#include <gdk/gdkx.h>

#include <X11/Xutil.h>

namespace sonvexa::test
{

bool AskedForIconicState(Gtk::Window& window)
{
    GdkWindow* gdkWindow = window.get_window()->gobj();
    XWMHints* hints = XGetWMHints(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow));
    if (hints == nullptr)
        return false;
    const bool iconic = (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
    XFree(hints);
    return iconic;
}

} // namespace sonvexa::test
