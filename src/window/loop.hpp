#pragma once

#include "shell/app.hpp"

namespace shell {

struct LoopHooks {
    SetupHook setup;
    RunEventHandler on_event;
};

// Runs GTK's loop on the calling (main) thread until the app exits or
// restarts, then ends the process through Core::finish with the exit status;
// with 101 when the display cannot be opened. Runs the setup hook once the
// loop is up.
[[noreturn]] void run_loop(const App& app, LoopHooks hooks);

// Asks the loop to end without a status, as when its last window is gone.
// The run-event handler may refuse.
void request_idle_exit(const App& app);

}  // namespace shell
