/*
 * Turns a request path into one of the app's embedded files, with its content type and, for HTML,
 * a security policy. serve builds candidate keys from the path and returns the first that lookup
 * finds. lookup copies the bytes out of the GLib resources, so an Asset owns what it holds.
 */
#include "page/assets.hpp"

#include "shell/gobject.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace shell {

namespace {

// Goes by the key's ending, case and all: "/app.js.map" and "/A.PNG" both get
// application/octet-stream.
std::string_view content_type(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},    {".svg", "image/svg+xml"},   {".png", "image/png"},
        {".json", "application/json"}, {".ico", "image/vnd.microsoft.icon"}, {".txt", "text/plain"},
        {".woff2", "font/woff2"},
    };
    for (auto [ext, type] : types)
        if (key.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::optional<std::string> lookup(const Settings& s, const std::string& key) {
    // The settings' list decides first: a resource it does not name counts as absent.
    if (std::find(s.asset_keys.begin(), s.asset_keys.end(), key) == s.asset_keys.end()) return std::nullopt;
    std::string resource = s.resource_prefix + key;
    Bytes data(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return std::nullopt;
    gsize size = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
    return std::string(p, size);
}

}  // namespace

std::optional<Asset> serve(const Settings& settings, std::string_view path) {
    std::string base = path.empty() ? "/" : std::string(path);
    if (base.front() != '/') base.insert(base.begin(), '/');
    // "/docs" and "/docs/" both lead to "/docs/index.html"; "/" leaves an empty folder and leads
    // to "/index.html".
    std::string folder = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
    for (const std::string& key : {base, base + ".html", folder + "/index.html", std::string("/index.html")}) {
        auto bytes = lookup(settings, key);
        if (!bytes) continue;
        Asset a{key, std::move(*bytes), std::string(content_type(key)), {}};
        if (a.content_type == "text/html") {
            std::string csp = settings.csp + "; script-src 'self'";
            // Hashes go by the file that answered, so a path that fell back to "/index.html" gets
            // that page's hashes.
            if (auto it = settings.script_hashes.find(key); it != settings.script_hashes.end())
                for (const auto& h : it->second) csp += " " + h;
            a.headers.emplace_back("Content-Security-Policy", std::move(csp));
        }
        return a;
    }
    return std::nullopt;
}

}  // namespace shell
