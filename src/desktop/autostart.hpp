// Starting the app when the user logs in: an XDG autostart entry in the
// user's configuration home, which starts the app in the tray with its
// window hidden.
#pragma once

#include "shell/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The one option of the app's command line: start with the window hidden,
// in the tray. Only a command line of exactly this one argument counts, as
// only one of exactly one link does; any other is still ignored.
inline constexpr std::string_view HIDDEN_OPTION = "--hidden";

bool starts_hidden(const std::vector<std::string>& argv);

// Who the entry starts, by the names the app's own desktop entry has.
struct AutostartApp {
    std::string package;  // the entry's file name without ".desktop", and its icon
    std::string name;     // the product name the session's settings show
};

// "autostart/<package>.desktop" in the user's configuration home; nothing
// without one.
std::optional<std::string> autostart_path(const AutostartApp& app);

// The entry's text for a program at program_path.
std::string autostart_entry(const AutostartApp& app, std::string_view program_path);

// Whether the entry is there.
bool starts_at_login(const AutostartApp& app);

// Writes the entry (on) or removes it (off). Blocking file work: a task,
// not the main thread.
shell::Status start_at_login(const AutostartApp& app, bool on);

}  // namespace desktop
