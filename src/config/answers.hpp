// The user's answers to pages' requests for devices (microphone, camera,
// screen, location), kept per origin and kind beside desktop.json. Main
// thread only.
#pragma once

#include "shell/app.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr std::string_view ANSWERS_FILE = "permissions.json";
// A file of answers is a few hundred bytes; anything near this size was not
// written by the app and is read as no answers at all.
inline constexpr std::size_t ANSWERS_BYTES = 64 * 1024;

// Where the answers live; nothing when there is no configuration folder.
std::optional<std::string> answers_path(const shell::App& app);

// The kept answer for origin and kind: true allowed, false refused, nothing
// when the user was never asked (or the file cannot be read).
std::optional<bool> answered(const shell::App& app, std::string_view origin, std::string_view kind);

// Keeps one answer for each of kinds at origin, beside the others.
shell::Status remember(const shell::App& app, std::string_view origin, const std::vector<std::string>& kinds,
                       bool allowed);

}  // namespace config
