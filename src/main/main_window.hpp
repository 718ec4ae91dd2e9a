#pragma once

#include "shell/app.hpp"

namespace zolt {

inline constexpr const char* MAIN = "main";

// The one window, opened on the launcher.
shell::Status build_main_window(const shell::App& app);

// Closing the window hides it; the app lives on in the tray.
void attach_close_handler(const shell::App& app);

// When the network comes back, the offline view that waits to return to a
// page tries again at once.
void watch_network(const shell::App& app);

}  // namespace zolt
