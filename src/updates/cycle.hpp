// The update cycle: checks, the waiting update and its installation.
#pragma once

#include "shell/app.hpp"
#include "shell/result.hpp"

#include <string>

namespace updates {

// One check against the update server. Blocking: callers run it as a task.
// A manual check tells the user its outcome whatever it is. Succeeds with
// "current" or "ready:" followed by the version now waiting.
shell::Result<std::string> check(const shell::App& app, bool manual);

// Installs the waiting update, if there is one; whether one was installed.
bool install(const shell::App& app);

}  // namespace updates
