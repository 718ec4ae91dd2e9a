#include "links/links.hpp"

#include "config/config.hpp"
#include "desktop/deep_links.hpp"
#include "shell/gobject.hpp"
#include "shell/tasks.hpp"
#include "shell/windows.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace links {

namespace {

// The announcement's links, all of them or none: nothing when the payload is
// not an array of absolute URLs.
std::optional<std::vector<url::Url>> announced(const std::string& payload) {
    auto doc = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_array()) return std::nullopt;
    std::vector<url::Url> out;
    for (const auto& item : doc) {
        if (!item.is_string()) return std::nullopt;
        auto u = url::parse(item.get<std::string>());
        if (!u) return std::nullopt;
        out.push_back(std::move(*u));
    }
    return out;
}

}  // namespace

void install(const shell::App& app, Show show) {
    // Registering runs update-desktop-database and xdg-mime (a shell script
    // of a dozen short processes). At once, they would take a loaded
    // machine's CPU from the web engine's processes just as the first page
    // loads; the desktop only needs the entry for a link clicked elsewhere.
    app.tasks().after(REGISTER_DELAY, [app] {
        shell::on_main([app] {
            for (const auto& scheme : app.settings().deep_link_schemes)
                if (!desktop::register_scheme(app, scheme)) break;
        });
    });
    auto* service = app.find<desktop::DeepLinks>();
    if (!service) return;
    service->listen([app, show](const std::string& payload) {
        if (auto links = announced(payload))
            for (const auto& link : *links) open(app, link, show);
    });
    for (const auto& text : service->current())
        if (auto link = url::parse(text)) open(app, *link, show);
}

namespace {

void to_window(const shell::App& app, const std::string& path) {
    shell::Windows& windows = app.windows();
    if (!windows.exists(MAIN)) return;
    if (auto address = server_address(config::server(app), path)) (void)windows.navigate(MAIN, address->href());
}

}  // namespace

void open(const shell::App& app, const url::Url& link, const Show& show) {
    auto path = site_path(link);
    if (!path) return;
    if (show) show(app);
    // The page lock is held while is_server takes the server's: page before
    // server, the one order these two are ever taken in.
    bool to_page = app.state<config::State>().page.with(
        [&](const std::optional<url::Url>& page) { return page && config::is_server(app, *page); });
    if (!to_page) {
        to_window(app, *path);
        return;
    }
    // A server's page on its way, or one that has not listened yet, hears
    // the path once it listens; when the window goes to a page that is not
    // the server's, or no page listens, the window goes to the path instead.
    shell::Windows::Delivery how{
        .for_page =
            [app](const std::string& address) {
                auto page = url::parse(address);
                return page && config::is_server(app, *page);
            },
        .unheard = [app, path = *path] { to_window(app, path); },
    };
    (void)app.windows().deliver(MAIN, std::string(NAVIGATE_EVENT), nlohmann::ordered_json(*path), std::move(how));
}

}  // namespace links
