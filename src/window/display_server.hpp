// What the display server lets a window do. GTK hides most of the
// difference between X11 and Wayland; not these, and asking for them where
// the server has no such thing is ignored at best. Window module only.
#pragma once

#include <gdk/gdk.h>

namespace shell {

// Whether a client may read and set its windows' positions. An X11 window
// manager honours both; a Wayland compositor keeps positions to itself, and
// GTK then answers a made-up position.
bool places_windows(GdkDisplay* display);

// Whether icons can dock into the system tray over XEmbed, an X11 protocol.
bool has_xembed_tray(GdkDisplay* display);

}  // namespace shell
