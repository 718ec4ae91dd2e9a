// The window-state service: each window's size, position and states, kept
// in a JSON file in the app's configuration folder across runs. The store
// and its file live here, and so does the decision of how much of a saved
// geometry a window takes back given the monitors; reading the monitors,
// applying geometry and recording it need GTK and are the window module's
// (window.hpp).
#pragma once

#include "shell/app.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace desktop {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";
// The file holds a few hundred bytes per window; a larger one was not
// written by the app and is not read.
inline constexpr size_t MAX_WINDOW_STATE_BYTES = 64 * 1024;

// The inner size and the outer position, in the logical pixels GTK places
// windows in, so that a window comes back at the size it had on screen
// whatever the scale of the session that kept it. Files of earlier versions
// held physical pixels and no "logical" member; in_logical reads them at
// the scale of the session that reads them, as those versions did.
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
    // Whether the numbers are logical pixels (physical ones in old files).
    bool logical = false;
    bool operator==(const Geometry&) const = default;
    // The entry of a window nothing was ever recorded for, in either unit.
    bool is_default() const {
        Geometry none;
        none.logical = logical;
        return *this == none;
    }
};

// The geometry in logical pixels: as it is when it is already, otherwise
// physical pixels over scale (at least 1).
Geometry in_logical(Geometry g, int scale);

// By window label.
using GeometryStore = std::map<std::string, Geometry, std::less<>>;

// The file's content; nothing unless every entry has all ten members with
// the right types and ranges ("logical", written since, may be missing).
std::optional<GeometryStore> parse_geometry(std::string_view bytes);
// The file's bytes: an object by label, two-space indentation, members in a
// fixed order.
std::string encode_geometry(const GeometryStore& store);

// A rectangle in the display's logical pixels (physical pixels over the
// scale), as the window system reports a monitor.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// What a window about to be shown takes back of its saved geometry, in
// logical pixels.
struct Placement {
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // Where the window goes; nothing leaves the place to the window system.
    std::optional<Point> position;
    // The inner size it takes; nothing leaves the default size.
    std::optional<Size> size;
    bool operator==(const Placement&) const = default;
};

// A restored window the user can take hold of: the strip along its top
// where a title bar lies, this high, on one monitor for at least this much
// of its width (or all of it, when narrower)...
inline constexpr int TITLE_BAR_HEIGHT = 32;
inline constexpr int TITLE_BAR_GRIP = 128;
// ...and at least this share of the window on the monitors.
inline constexpr int VISIBLE_SHARE_DIVISOR = 3;

// The placement of a window saved as saved, on a display with this scale
// (at least 1) and these monitors, monitors[primary] the primary one.
//
// The saved place counts only when the saved rectangle overlaps a monitor:
// one that only touches a monitor's edge, or lies where a monitor was
// unplugged, would leave the window out of sight. A maximized or fullscreen
// window goes back to its place from before (prev_x, prev_y), so that it
// returns there when the user restores it. A place where the window would
// not be usable (its title bar off every monitor, or less than a third of
// it shown) is not taken: the window is centred on the primary monitor at
// its saved size fitted to that monitor.
//
// The size is at most the area all monitors cover together, and nothing
// when no monitor is known. A larger size was never the user's (a file from
// another machine, or made by hand): on X11 GDK cuts such a window to 32767
// pixels a side, while on Wayland GTK tries to draw it in one buffer and the
// app dies.
Placement place_saved(const Geometry& saved, int scale, std::span<const Rect> monitors, std::size_t primary = 0);

struct WindowStates {
    std::mutex mu;  // guards store
    GeometryStore store;
    // True while the window module applies a saved geometry to a window: the
    // configure events that causes are the restore's, not the user's, and
    // are not recorded. Both the restore and the configure handler run on
    // the main thread, so this is a plain flag, main thread only; Restoring
    // sets and clears it.
    bool restoring = false;
    std::optional<std::string> path;  // nothing without a configuration folder
};

// Marks a restore for as long as it lives. The flag is put back as it was,
// so a restore within another leaves the outer one marked.
class Restoring {
public:
    explicit Restoring(WindowStates& states) : states_(states), was_(std::exchange(states.restoring, true)) {}
    ~Restoring() { states_.restoring = was_; }
    Restoring(const Restoring&) = delete;
    Restoring& operator=(const Restoring&) = delete;

private:
    WindowStates& states_;
    bool was_;
};

// The service as the shell's plug-in: reads the file at set-up (an empty
// store when it cannot), writes the whole store at exit.
shell::Plugin window_state_plugin();

}  // namespace desktop
