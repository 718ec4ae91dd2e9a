// The built-in settings: the app's identity, the launcher's files and the
// policy they are served with, and the settings of the desktop services.
#pragma once

#include "shell/settings.hpp"

#include <string_view>

namespace settings {

// Where the embedded files live in the program's resources.
inline constexpr std::string_view LAUNCHER_RESOURCES = "/zolt/launcher";
inline constexpr std::string_view BRIDGE_RESOURCE = "/zolt/bridge.js";
inline constexpr std::string_view ICON_RESOURCE = "/zolt/icon-32.rgba";
// The window's icons, "/zolt/icons/<size>.png" for each of these sizes. The
// 512 px icon is the icon theme's only: an X window property holds at most
// 256 Ki values, fewer than a 512 px image has pixels, so GDK drops it.
inline constexpr std::string_view ICON_RESOURCES = "/zolt/icons/";
inline constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// Builds the whole value in one straight run; only running out of memory can
// stop it.
shell::Settings build();

}  // namespace settings
