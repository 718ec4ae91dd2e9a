#include "window/display_server.hpp"

// Kept out of every other file: Xlib's headers define macros (Status, None,
// Bool) that collide with ordinary names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace shell {

namespace {

bool is_x11(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    return display && GDK_IS_X11_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

}  // namespace

bool places_windows(GdkDisplay* display) { return is_x11(display); }

bool has_xembed_tray(GdkDisplay* display) { return is_x11(display); }

}  // namespace shell
