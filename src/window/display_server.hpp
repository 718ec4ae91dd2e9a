// What the display server lets a window do. GTK hides most of the
// difference between X11 and Wayland; not these, and asking for them where
// the server has no such thing is ignored at best. Window module only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell {

// Whether a client may read and set its windows' positions. An X11 window
// manager honours both; a Wayland compositor keeps positions to itself, and
// GTK then answers a made-up position.
bool places_windows(GdkDisplay* display);

// Shows, unminimizes and presents the window with the activation token of
// the click that asked for it (empty: none). On X11 the token is a
// startup-notification id, whose "_TIME" part carries the click's time, the
// time a window manager weighs against its focus-stealing rules; on Wayland
// it is an xdg-activation token, which GTK hands the compositor when it asks
// for the focus.
void present_activated(GtkWindow* window, const std::string& token);

// Whether icons can dock into the system tray over XEmbed, an X11 protocol.
bool has_xembed_tray(GdkDisplay* display);

}  // namespace shell
