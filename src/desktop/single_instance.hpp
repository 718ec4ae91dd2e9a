// The single-instance service: the first start of the app owns a name on the
// session bus and serves one method under it; a later start hands its
// command line to that method and ends, before any window exists.
#pragma once

#include "shell/app.hpp"
#include "shell/early.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A second start that finds the first instance going away tries to take its
// place this many times, this far apart: about a second in all.
inline constexpr int HANDOFF_TRIES = 8;
inline constexpr std::chrono::milliseconds HANDOFF_RETRY_PAUSE{125};
// Hand-offs that arrive before the app is ready are kept until it is, up to
// this many; a desktop does not start the app that often in a few seconds.
inline constexpr size_t MAX_PENDING_HANDOFFS = 64;
// A command line larger than this is refused: the system's own limit on
// arguments is 2 MiB, and a link is a few hundred bytes.
inline constexpr size_t MAX_HANDOFF_BYTES = 1024 * 1024;

// Runs in the first instance for every hand-off, on the service's own
// thread, after the deep-link service has looked at argv.
using HandOff = std::function<void(const shell::App&, const std::vector<std::string>& argv, const std::string& cwd)>;

// The service as the shell's first plug-in. Its set-up ends a second start
// with status 0; without a usable session bus the app runs on its own.
shell::Plugin single_instance_plugin(HandOff handler);

}  // namespace desktop
