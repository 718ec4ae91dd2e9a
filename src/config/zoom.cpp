#include "config/zoom.hpp"

#include "config/config.hpp"
#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace config {

namespace {

// Levels come from a fixed set of steps; closer than this is the same step.
constexpr double SAME_LEVEL = 1e-6;

std::optional<std::string> zoom_path(const shell::App& app) {
    auto dir = shell::app_config_dir(app.settings().identity.identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(ZOOM_FILE_NAME);
}

bool in_range(double level) { return std::isfinite(level) && level >= MIN_ZOOM && level <= MAX_ZOOM; }

}  // namespace

std::string zoom_site(const url::Url& u) {
    // The launcher's scheme has no origin of its own ("null"), yet it is one
    // site to the user.
    if (is_launcher(u)) return u.scheme() + "://" + u.host();
    std::string o = origin(u);
    return o == "null" ? std::string() : o;
}

Zoom read_zoom(std::string_view bytes) {
    Zoom zoom;
    if (bytes.size() > MAX_ZOOM_FILE) return zoom;
    auto doc = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return zoom;
    for (const auto& [site, value] : doc.items()) {
        if (site.empty() || !value.is_number() || !in_range(value.get<double>())) continue;
        set_zoom(zoom, site, value.get<double>());
    }
    return zoom;
}

std::string encode_zoom(const Zoom& zoom) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [site, level] : zoom.levels) doc[site] = level;
    return doc.dump(2) + "\n";
}

double zoom_of(const Zoom& zoom, std::string_view site) {
    for (const auto& [s, level] : zoom.levels)
        if (s == site) return level;
    return 1.0;
}

bool set_zoom(Zoom& zoom, const std::string& site, double level) {
    if (site.empty() || !in_range(level)) return false;
    auto& levels = zoom.levels;
    auto it = std::find_if(levels.begin(), levels.end(), [&](const auto& e) { return e.first == site; });
    bool was_kept = it != levels.end();
    if (was_kept && std::abs(it->second - level) < SAME_LEVEL) return false;
    if (!was_kept && std::abs(level - 1.0) < SAME_LEVEL) return false;
    if (was_kept) levels.erase(it);
    if (std::abs(level - 1.0) >= SAME_LEVEL) levels.emplace_back(site, level);
    if (levels.size() > MAX_ZOOM_SITES) levels.erase(levels.begin(), levels.end() - MAX_ZOOM_SITES);
    return true;
}

Zoom load_zoom(const shell::App& app) {
    auto p = zoom_path(app);
    if (!p) return {};
    auto bytes = shell::read_small_file(*p, MAX_ZOOM_FILE);
    return bytes ? read_zoom(*bytes) : Zoom{};
}

shell::Status save_zoom(const shell::App& app, const Zoom& zoom) {
    auto p = zoom_path(app);
    if (!p) return shell::fail(std::string(NO_FOLDER));
    return shell::write_file_atomic(*p, encode_zoom(zoom));
}

}  // namespace config
