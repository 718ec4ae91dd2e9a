#pragma once

#include "shell/app.hpp"

namespace shell {

// Loads the windowed part of the shell (GTK and WebKit live there, so only a
// first instance ever maps them) from beside the executable and hands it the
// main thread. Does not return.
[[noreturn]] void run_windowed(const App& app, const char* module_file);

// The entry the windowed module exports.
using WindowedMain = int (*)(const App* app);
inline constexpr const char* WINDOWED_MAIN = "shell_windowed_main";

}  // namespace shell
