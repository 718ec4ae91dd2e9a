#pragma once

#include "shell/app.hpp"

#include <atomic>

namespace zolt {

// How the app is leaving: installations under way, and whether the user
// asked to quit once they end. Managed state; any thread.
struct Ending {
    std::atomic<int> installing{0};
    std::atomic<bool> quit{false};
};

// Leaves the app for good, with status 0, installing a waiting update first:
// the one way out that the user's quit key and the tray's quit item share.
// The window never waits on an installation: while one runs (the password
// dialog up, the package manager at work), the window hides, the tray says
// so, and the app ends once it does.
void quit(const shell::App& app);

// Installs the waiting update, then starts the app again; the tray's
// restart item. A failed installation has told the user and the app runs on,
// unless the user asked to quit meanwhile.
void restart(const shell::App& app);

}  // namespace zolt
