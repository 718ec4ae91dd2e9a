// Desktop notifications through the session's notification server.
#pragma once

#include "shell/tasks.hpp"

#include <string>

namespace desktop {

// Hands one notification to a background task and returns at once. Nothing
// comes back: without a session bus or a notification server the
// notification is dropped, as the user would not see it anyway.
void notify(shell::Tasks& tasks, std::string title, std::string body);

// The same, on the calling thread, returning once the server has taken it (or
// the call failed): for a notification that must be out before the process
// ends. Blocks on the bus: never on a thread that must answer at once.
void notify_now(const std::string& title, const std::string& body);

}  // namespace desktop
