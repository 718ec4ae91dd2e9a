// How far the user zoomed each site's pages, kept across restarts in a file
// of its own beside desktop.json.
#pragma once

#include "shell/app.hpp"
#include "url/url.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config {

inline constexpr std::string_view ZOOM_FILE_NAME = "zoom.json";
// The app writes a few dozen bytes per site; a larger file is not its own,
// and reading it whole must not cost the start-up time or memory.
inline constexpr std::size_t MAX_ZOOM_FILE = 64 * 1024;
// Beyond this many sites the one zoomed longest ago is forgotten, so the
// file cannot grow without end as the user visits sign-in pages and servers.
inline constexpr std::size_t MAX_ZOOM_SITES = 100;
// The window's zoom steps span this range; a level outside it (a hand-edited
// or damaged file) would leave the page unreadable, so it is not applied.
inline constexpr double MIN_ZOOM = 0.3;
inline constexpr double MAX_ZOOM = 3.0;

// The kept levels by site, the most recently changed last. A site without an
// entry shows at 1.
struct Zoom {
    std::vector<std::pair<std::string, double>> levels;
};

// The site an address belongs to for its zoom: its origin, or the launcher's
// own scheme and host; "" when the address has no site of its own (blob:,
// data:, about:).
std::string zoom_site(const url::Url& u);

// Reads the file's bytes; entries that are not levels in range are skipped,
// and a file that is not a JSON object keeps nothing.
Zoom read_zoom(std::string_view bytes);
std::string encode_zoom(const Zoom& zoom);

double zoom_of(const Zoom& zoom, std::string_view site);
// Keeps level for site; 1 removes the entry. False when nothing changed.
bool set_zoom(Zoom& zoom, const std::string& site, double level);

// The kept levels; none when the file is missing, too large or unreadable.
Zoom load_zoom(const shell::App& app);
shell::Status save_zoom(const shell::App& app, const Zoom& zoom);

}  // namespace config
