#pragma once

#include "shell/app.hpp"

namespace zolt {

// Leaves the app for good, with status 0: the one way out that the user's
// quit key and the tray's quit item share.
void quit(const shell::App& app);

}  // namespace zolt
