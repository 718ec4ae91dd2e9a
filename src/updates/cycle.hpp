// The update cycle: when to look for a newer version, who is told what, where
// a downloaded update waits (State.ready, in memory only) and how it reaches
// the installer.
#pragma once

#include "shell/app.hpp"
#include "shell/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

// The first check comes a little after start-up, so it never competes with
// the first page load; later ones come this long after the previous check
// ended.
inline constexpr std::chrono::seconds FIRST_CHECK{15};
inline constexpr std::chrono::seconds CHECK_PERIOD{6 * 60 * 60};

// The sweep of the temporary folders killed installations left behind waits
// out the start's first seconds: the window, its web process and the first
// probe are what the user waits for then, and the sweep can wait.
inline constexpr std::chrono::seconds SWEEP_AFTER{5};

// What a check answers.
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view READY_PREFIX = "ready:";

// Notification texts; a version goes between the body's two halves.
inline constexpr std::string_view READY_TITLE = "zolt is ready to update";
inline constexpr std::string_view VERSION_BEFORE = "Version ";
inline constexpr std::string_view DOWNLOADED_AFTER = " is downloaded. Restart zolt from the tray to use it.";
inline constexpr std::string_view WAITING_AFTER = " is downloaded. Restart zolt to use it.";
inline constexpr std::string_view CURRENT_TITLE = "zolt is up to date";
inline constexpr std::string_view CHECK_FAILED_TITLE = "zolt could not check for updates";
inline constexpr std::string_view DOWNLOAD_FAILED_TITLE = "The update could not be downloaded";
inline constexpr std::string_view INSTALL_FAILED_TITLE = "The update could not be installed";
// The body of CURRENT_TITLE names the running version.
std::string current_body();

// The tray's restart item once an update waits; the version follows.
inline constexpr std::string_view RESTART_TO = "Restart to update to ";

// Starts the schedule: a check after FIRST_CHECK, then one CHECK_PERIOD after
// each check ends. Returns at once.
void schedule(const shell::App& app);

// Sweeps, SWEEP_AFTER from now on a worker, the temporary folders that
// installations of runs that have ended left behind (sweep_leftovers).
// Returns at once.
void clear_leftovers(const shell::App& app);

// Looks for a newer version, downloads and verifies it and keeps it in
// State.ready. A manual check tells the user every outcome; a scheduled one
// only a download. Answers CURRENT or READY_PREFIX + version, or the failure's
// text. Blocks on the network: worker threads only.
shell::Result<std::string> check(const shell::App& app, bool manual);

// The version of the update waiting to be installed, if any.
std::optional<std::string> ready(const shell::App& app);

// Installs the waiting update, taking it out of State.ready whatever the
// outcome; a failure is told to the user, and is out before this returns.
// True when one was installed. Waits for the installation (and any password
// prompt) on the calling thread.
bool install(const shell::App& app);

// A desktop notification with a title and a body, nothing else, handed to
// the app's notifier; returns at once.
void tell(const shell::App& app, std::string title, std::string body);

}  // namespace updates
