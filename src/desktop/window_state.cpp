/*
 * Keeps window geometries between runs and decides how much of a saved one a window may take back.
 * At set-up the plug-in reads the file through parse_geometry into a shared WindowStates; at exit
 * it encodes the store under its mutex and writes it back. Separately, place_saved turns one saved
 * geometry and the current monitors into a size and perhaps a position, using only its arguments.
 * It divides by the scale itself, so an entry already in logical pixels has to come with scale 1.
 */
#include "desktop/window_state.hpp"

#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace desktop {

using shell::App;
using shell::Plugin;
using shell::Status;
using shell::app_config_dir;
using shell::write_file_atomic;

namespace {

using Json = nlohmann::ordered_json;

// Leaves out untouched and returns false when the member is missing, not an integer or outside T.
// T may be at most 32 bits wide or signed, because its limits are also compared as int64.
template <typename T>
bool read_int(const Json& entry, const char* name, T& out) {
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_number_integer()) return false;
    // The parser stores non-negative integers as unsigned, so they are compared as uint64:
    // 4294967296 is refused for a 32-bit width instead of wrapping to 0.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<T>::max())) return false;
        out = T(v);
        return true;
    }
    // Negative numbers arrive here; -1 for an unsigned T is below its minimum of 0 and is refused.
    auto v = it->get<std::int64_t>();
    if (v < std::int64_t(std::numeric_limits<T>::min()) || v > std::int64_t(std::numeric_limits<T>::max()))
        return false;
    out = T(v);
    return true;
}

bool read_bool(const Json& entry, const char* name, bool& out) {
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Whether the saved rectangle, in logical pixels, overlaps a monitor by at
// least one pixel each way. GDK's rectangles hold int: a saved size past
// its range overlaps nothing, as it did when GDK compared the rectangles.
bool overlaps_a_monitor(const Geometry& g, int scale, std::span<const Rect> monitors) {
    constexpr auto most = std::uint32_t(std::numeric_limits<int>::max());
    if (g.width > most || g.height > most) return false;
    // Sums in 64 bits: a position near int's end plus a size must not wrap.
    const std::int64_t left = g.x / scale, top = g.y / scale;
    // Position and size are divided separately, each truncating: a width of 1 at scale 2 becomes
    // 0, and such a rectangle overlaps nothing. The scale must be at least 1 here, which
    // place_saved sees to.
    const std::int64_t right = left + std::int64_t(g.width) / scale, bottom = top + std::int64_t(g.height) / scale;
    for (const Rect& m : monitors) {
        std::int64_t overlap_left = std::max<std::int64_t>(left, m.x);
        std::int64_t overlap_top = std::max<std::int64_t>(top, m.y);
        std::int64_t overlap_right = std::min<std::int64_t>(right, std::int64_t(m.x) + m.width);
        std::int64_t overlap_bottom = std::min<std::int64_t>(bottom, std::int64_t(m.y) + m.height);
        // Strict comparisons: a window ending at x = 0 beside a monitor starting at 0 only touches
        // it and does not count.
        if (overlap_right > overlap_left && overlap_bottom > overlap_top) return true;
    }
    return false;
}

// The part of a and b they share, as width and height; 0 where they do not.
std::pair<std::int64_t, std::int64_t> shared(const Rect& a, const Rect& b) {
    std::int64_t w = std::min<std::int64_t>(std::int64_t(a.x) + a.width, std::int64_t(b.x) + b.width) -
                     std::max<std::int64_t>(a.x, b.x);
    std::int64_t h = std::min<std::int64_t>(std::int64_t(a.y) + a.height, std::int64_t(b.y) + b.height) -
                     std::max<std::int64_t>(a.y, b.y);
    // Rectangles apart on both axes give two negative extents, whose product would pass for a
    // visible area in usable; hence the floor of 0.
    return {std::max<std::int64_t>(w, 0), std::max<std::int64_t>(h, 0)};
}

// Whether a window at r can be taken hold of and seen: its title bar on a
// monitor, and enough of it on the monitors together.
bool usable(const Rect& r, std::span<const Rect> monitors) {
    // A window lower than a title bar is treated as all bar.
    const Rect bar{r.x, r.y, r.width, std::min(r.height, TITLE_BAR_HEIGHT)};
    const std::int64_t grip = std::min(r.width, TITLE_BAR_GRIP);
    bool held = false;
    std::int64_t shown = 0;
    for (const Rect& m : monitors) {
        auto [bar_w, bar_h] = shared(bar, m);
        // One monitor must show the bar's full height, so a bar split between two stacked monitors
        // does not count.
        if (bar_h == bar.height && bar_w >= grip) held = true;
        auto [w, h] = shared(r, m);
        shown += w * h;
    }
    // Multiplying instead of dividing keeps the share exact: a 900 by 600 window covers 540000
    // pixels and needs 180000 of them shown.
    return held && shown * VISIBLE_SHARE_DIVISOR >= std::int64_t(r.width) * r.height;
}

// The saved size in logical pixels, at most the area every monitor covers.
std::optional<Placement::Size> fitted_size(const Geometry& g, int scale, std::span<const Rect> monitors) {
    if (monitors.empty()) return std::nullopt;
    // Grows a box around all monitors: two of 1920 by 1080 side by side give 3840 by 1080. Gaps
    // between monitors count as covered.
    std::int64_t left = monitors[0].x, top = monitors[0].y;
    std::int64_t right = left + monitors[0].width, bottom = top + monitors[0].height;
    for (const Rect& m : monitors) {
        left = std::min<std::int64_t>(left, m.x);
        top = std::min<std::int64_t>(top, m.y);
        right = std::max<std::int64_t>(right, std::int64_t(m.x) + m.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t(m.y) + m.height);
    }
    auto fit = [scale](std::uint32_t saved, std::int64_t covered) {
        // The upper bound keeps the result within int, and the lower one keeps clamp's limits
        // sensible for monitors of no extent.
        auto most = std::clamp<std::int64_t>(covered, 1, std::numeric_limits<int>::max());
        return int(std::min<std::int64_t>(saved / std::uint32_t(scale), most));
    };
    Placement::Size size{fit(g.width, right - left), fit(g.height, bottom - top)};
    // Reached by a saved size of 0 or one smaller than the scale; the window then keeps its
    // default size.
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

}  // namespace

Placement place_saved(const Geometry& saved, int scale, std::span<const Rect> monitors, std::size_t primary) {
    scale = std::max(scale, 1);
    Placement out;
    out.size = fitted_size(saved, scale, monitors);
    // The size survives even when the place does not count. Past this line there is a size, and
    // therefore at least one monitor, which the indexing below relies on.
    if (!out.size || !overlaps_a_monitor(saved, scale, monitors)) return out;
    // The overlap test above used x and y even for a maximized window; only the place to return to
    // comes from prev_x and prev_y.
    Placement::Point at = saved.maximized || saved.fullscreen ? Placement::Point{saved.prev_x / scale, saved.prev_y / scale}
                                                              : Placement::Point{saved.x / scale, saved.y / scale};
    if (usable({at.x, at.y, out.size->width, out.size->height}, monitors)) {
        out.position = at;
        return out;
    }
    // An index past the end falls back to the last monitor.
    const Rect& m = monitors[std::min(primary, monitors.size() - 1)];
    out.size = Placement::Size{std::min(out.size->width, std::max(m.width, 1)),
                               std::min(out.size->height, std::max(m.height, 1))};
    // Half the spare room goes on each side: a 1000 by 700 window on a 1920 by 1080 monitor at
    // (1920, 0) lands at (2380, 190).
    out.position = Placement::Point{int(m.x + std::int64_t(m.width - out.size->width) / 2),
                                    int(m.y + std::int64_t(m.height - out.size->height) / 2)};
    return out;
}

// Setting logical makes a second call harmless, as the numbers are divided only once. Division
// truncates toward zero: at scale 2, x = -101 becomes -50.
Geometry in_logical(Geometry g, int scale) {
    if (g.logical) return g;
    const int s = std::max(scale, 1);
    g.width /= std::uint32_t(s);
    g.height /= std::uint32_t(s);
    g.x /= s;
    g.y /= s;
    g.prev_x /= s;
    g.prev_y /= s;
    g.logical = true;
    return g;
}

std::optional<GeometryStore> parse_geometry(std::string_view bytes) {
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // is refused by the next check.
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    GeometryStore store;
    for (const auto& [label, entry] : doc.items()) {
        // One bad entry rejects the whole file, so a caller never gets a partly read store.
        if (!entry.is_object()) return std::nullopt;
        Geometry g;
        if (!read_int(entry, "width", g.width) || !read_int(entry, "height", g.height) ||
            !read_int(entry, "x", g.x) || !read_int(entry, "y", g.y) || !read_int(entry, "prev_x", g.prev_x) ||
            !read_int(entry, "prev_y", g.prev_y) || !read_bool(entry, "maximized", g.maximized) ||
            !read_bool(entry, "visible", g.visible) || !read_bool(entry, "decorated", g.decorated) ||
            !read_bool(entry, "fullscreen", g.fullscreen))
            return std::nullopt;
        // When the member is absent, logical stays false and the numbers count as physical pixels;
        // a value of the wrong type is refused like any other.
        if (entry.contains("logical") && !read_bool(entry, "logical", g.logical)) return std::nullopt;
        store[label] = g;
    }
    return store;
}

std::string encode_geometry(const GeometryStore& store) {
    Json doc = Json::object();
    for (const auto& [label, g] : store) {
        // Every element is a pair led by a string, which makes the library build an object rather
        // than an array; the ordered type keeps the members as listed.
        doc[label] = Json{{"width", g.width},         {"height", g.height},       {"x", g.x},
                          {"y", g.y},                 {"prev_x", g.prev_x},       {"prev_y", g.prev_y},
                          {"maximized", g.maximized}, {"visible", g.visible},     {"decorated", g.decorated},
                          {"fullscreen", g.fullscreen}, {"logical", g.logical}};
    }
    return doc.dump(2);
}

Plugin window_state_plugin() {
    return {
        .name = "window state",
        .setup = [](const App& app) -> Status {
            auto states = std::make_shared<WindowStates>();
            // Without a configuration folder path stays empty, and both the read below and the
            // write at exit are skipped.
            if (auto dir = app_config_dir(app.settings().identity.identifier))
                states->path = *dir + "/" + std::string(WINDOW_STATE_FILE);
            // A file that cannot be read is an empty store.
            if (auto bytes = states->path ? shell::read_small_file(*states->path, MAX_WINDOW_STATE_BYTES) : std::nullopt)
                if (auto store = parse_geometry(*bytes)) states->store = std::move(*store);
            // Handed to the app only once filled, so whoever finds the service sees the loaded
            // store. Set-up succeeds whether or not a file was read.
            app.manage(states);
            return {};
        },
        // The window module has refreshed every entry from its window by now.
        .exit = [](const App& app) {
            auto* states = app.find<WindowStates>();
            if (!states || !states->path) return;
            std::string bytes;
            {
                // The lock covers the encoding alone; the disk write works on the finished bytes
                // and holds nobody up.
                std::lock_guard lock(states->mu);
                bytes = encode_geometry(states->store);
            }
            (void)write_file_atomic(*states->path, bytes);
        },
    };
}

}  // namespace desktop
