#pragma once

#include "config/config.hpp"
#include "shell/app.hpp"

#include <string_view>

namespace zolt {

inline constexpr std::string_view MAIN = config::MAIN_WINDOW;

// The one window, opened on the launcher. The window's engine asks the
// desktop for its proxy itself; where the desktop answers "direct" for the
// server while the proxy variables name one, the engine is given the
// variables' proxies, as every other request of the app takes them. That
// is asked on a task (an automatic configuration may take a while to
// answer), and the window's web loads wait for its answer.
shell::Status build_main_window(const shell::App& app);

// Closing the window hides it; the app lives on in the tray.
void attach_close_handler(const shell::App& app);

// When the network comes back, the offline view that waits to return to a
// page tries again at once.
void watch_network(const shell::App& app);

}  // namespace zolt
