// The shell's tray service (see trays.hpp): a StatusNotifierItem on
// the session bus with its menu served over dbusmenu, and, on X11, an XEmbed
// status icon for trays that have no StatusNotifierWatcher. Main thread only.
#pragma once

#include "shell/trays.hpp"

#include <memory>

namespace shell {

// xembed: whether the display has an XEmbed tray (X11 only), where the stand-in
// icon docks while no StatusNotifierItem host takes the item.
std::shared_ptr<Trays> make_trays(bool xembed);

}  // namespace shell
