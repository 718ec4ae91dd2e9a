// The window-state service: each window's size, position and states, kept
// in a JSON file in the app's configuration folder across runs. The store
// and its file live here; applying and recording geometry needs GTK and is
// the window module's (window.hpp).
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";
// The file holds a few hundred bytes per window; a larger one was not
// written by the app and is not read.
inline constexpr size_t MAX_WINDOW_STATE_BYTES = 64 * 1024;

// Sizes and positions in physical pixels: the inner size, the outer position.
struct Geometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the position before the last move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const Geometry&) const = default;
    // The entry of a window nothing was ever recorded for.
    bool is_default() const { return *this == Geometry{}; }
};

// By window label.
using GeometryStore = std::map<std::string, Geometry, std::less<>>;

// The file's content; nothing unless every entry has all ten members with
// the right types and ranges.
std::optional<GeometryStore> parse_geometry(std::string_view bytes);
// The file's bytes: an object by label, two-space indentation, members in a
// fixed order.
std::string encode_geometry(const GeometryStore& store);

struct WindowStates {
    std::mutex mu;  // guards store
    GeometryStore store;
    // Held while a restore runs; recording skips what happens meanwhile.
    std::mutex restoring;
    std::optional<std::string> path;  // nothing without a configuration folder
};

// The service as the shell's plug-in: reads the file at set-up (an empty
// store when it cannot), writes the whole store at exit.
shell::Plugin window_state_plugin();

}  // namespace desktop
