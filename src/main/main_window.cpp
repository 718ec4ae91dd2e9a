#include "main/main_window.hpp"

#include "bridge/script.hpp"
#include "config/config.hpp"
#include "config/zoom.hpp"
#include "main/navigation.hpp"
#include "main/quit.hpp"
#include "shell/asset_origin.hpp"
#include "shell/opener.hpp"
#include "shell/window.hpp"
#include "shell/windows.hpp"

namespace zolt {

shell::Status build_main_window(const shell::App& app) {
    shell::set_default_icon(app.settings());
    // The zoom levels are read once and changed on the main thread only.
    auto zoom = std::make_shared<config::Zoom>(config::load_zoom(app));
    shell::WindowConfig config{
        .label = MAIN,
        .title = "zolt",
        .width = 1280,
        .height = 840,
        .min_width = 720,
        .min_height = 480,
        .address = std::string(shell::ASSET_SCHEME) + "://" + std::string(shell::ASSET_SCHEME_HOST) + "/index.html",
        .page_script = bridge::prepared_script(),
        .navigation =
            [app](const std::string& address) {
                switch (navigation(app, address)) {
                case Navigation::Load: return true;
                case Navigation::Drop: return false;
                case Navigation::Browser: (void)shell::open_uri(address); return false;
                }
                return false;
            },
        .page_load = [app](const std::string& address, shell::PageLoad) {
            app.state<config::State>().page.set(url::parse(address));
        },
        .quit = [app] { quit(app); },
        .zoom_for =
            [zoom](const std::string& address) {
                auto u = url::parse(address);
                return u ? config::zoom_of(*zoom, config::zoom_site(*u)) : 1.0;
            },
        .zoom_changed =
            [app, zoom](const std::string& address, double level) {
                auto u = url::parse(address);
                // A level that cannot be kept still applies for this run.
                if (u && config::set_zoom(*zoom, config::zoom_site(*u), level)) (void)config::save_zoom(app, *zoom);
            },
    };
    return shell::create_window(app, std::move(config));
}

void attach_close_handler(const shell::App& app) {
    shell::on_close_request(app, MAIN, [app] {
        (void)app.windows().hide(MAIN);
        return true;
    });
}

}  // namespace zolt
