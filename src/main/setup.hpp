#pragma once

#include "shell/app.hpp"

namespace zolt {

// Runs once when the loop is ready; the first error is fatal.
shell::Status setup(const shell::App& app);

// Keeps the app alive in the tray: an exit nobody asked for is refused, a
// quit or restart with a status goes through.
void on_run_event(const shell::App& app, shell::RunEvent event, shell::ExitRequest* request);

}  // namespace zolt
