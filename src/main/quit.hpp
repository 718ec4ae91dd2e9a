#pragma once

#include "shell/app.hpp"

namespace zolt {

// Leaves the app for good, with status 0, installing a waiting update first:
// the one way out that the user's quit key and the tray's quit item share.
void quit(const shell::App& app);

// Installs the waiting update, then starts the app again; the tray's
// restart item. A failed installation has told the user and the app runs on.
void restart(const shell::App& app);

}  // namespace zolt
