#include "window/display_server.hpp"

// Kept out of every other file: Xlib's headers define macros (Status, None,
// Bool) that collide with ordinary names.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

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

// The X server time in a startup-notification id ("..._TIME12345"), read as
// GTK reads it; none (GDK_CURRENT_TIME) when the id carries no time.
guint32 time_of(const std::string& id) {
    std::string::size_type at = id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const char* digits = id.c_str() + at + 5;
    char* end = nullptr;
    unsigned long time = std::strtoul(digits, &end, 10);
    if (end == digits || time > G_MAXUINT32) return GDK_CURRENT_TIME;
    return guint32(time);
}

}  // namespace

void present_activated(GtkWindow* window, const std::string& token) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    guint32 time = GDK_CURRENT_TIME;
    // Shown first: GTK asks the desktop for the focus only for a window that
    // is visible, and only then uses the token.
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_deiconify(window);
    if (!token.empty() && is_x11(display)) {
        time = time_of(token);
        // Sets the id on the window, so the window manager can match it to
        // the launch it stands for, and ends that launch's feedback.
        gtk_window_set_startup_id(window, token.c_str());
    }
#ifdef GDK_WINDOWING_WAYLAND
    // Taken (and forgotten) by the next request for the focus, just below.
    if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
    gtk_window_present_with_time(window, time);
}

bool places_windows(GdkDisplay* display) { return is_x11(display); }

bool has_xembed_tray(GdkDisplay* display) { return is_x11(display); }

}  // namespace shell
