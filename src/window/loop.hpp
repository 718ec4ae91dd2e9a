#pragma once

#include "shell/app.hpp"

namespace shell {

struct LoopHooks {
    SetupHook setup;
    RunEventHandler on_event;
};

// Runs GTK's loop on the calling (main) thread until the app exits or
// restarts; returns the exit status. Runs the setup hook once the loop is up.
int run_loop(const App& app, LoopHooks hooks);

// Asks the loop to end without a status, as when its last window is gone.
// The run-event handler may refuse.
void request_idle_exit(const App& app);

}  // namespace shell
