#include "main/main_window.hpp"

#include "bridge/script.hpp"
#include "config/config.hpp"
#include "main/navigation.hpp"
#include "shell/asset_origin.hpp"
#include "shell/opener.hpp"
#include "shell/window.hpp"
#include "shell/windows.hpp"

namespace zolt {

shell::Status build_main_window(const shell::App& app) {
    shell::set_default_icon(app.settings().icon);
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
