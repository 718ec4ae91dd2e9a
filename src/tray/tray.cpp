#include "tray/tray.hpp"

#include "page/asset_origin.hpp"
#include "shell/gobject.hpp"
#include "shell/windows.hpp"
#include "updates/cycle.hpp"

namespace tray {

namespace {

constexpr const char* MAIN = "main";

// The launcher opened on its server choice.
std::string change_address() {
    return std::string(shell::ASSET_SCHEME) + "://" + std::string(shell::ASSET_SCHEME_HOST) + "/index.html?change";
}

}  // namespace

shell::Status install(const shell::App& app) {
    const shell::Settings& settings = app.settings();
    std::vector<shell::MenuEntry> menu = {
        {items::open, text::open, true},       shell::MenuEntry::separator(),
        {items::check, text::check, true},     {items::restart, text::restart, false},
        shell::MenuEntry::separator(),         {items::server, text::server, true},
        shell::MenuEntry::separator(),         {items::quit, text::quit, true},
    };
    RESTART.set(shell::MenuItem(app, ID, items::restart));
    return app.trays().create({
        .id = ID,
        .title = text::title,
        .tooltip = text::tooltip,
        .icon_name = settings.identity.package_name,
        .icon = settings.icon,
        .menu = std::move(menu),
        .menu_on_left_click = false,
        .on_menu = [app](const std::string& item) { on_menu(app, item); },
        .on_event = [app](const shell::TrayEvent& event) { on_event(app, event); },
    });
}

void show(const shell::App& app) {
    shell::Windows& windows = app.windows();
    if (!windows.exists(MAIN)) return;
    (void)windows.show(MAIN);
    (void)windows.unminimize(MAIN);
    (void)windows.focus(MAIN);
}

void on_menu(const shell::App& app, const std::string& item) {
    if (item == items::open) {
        show(app);
    } else if (item == items::check) {
        // The check tells the user its outcome itself; nobody waits for it.
        app.tasks().spawn([app] { (void)updates::check(app, true); });
    } else if (item == items::restart) {
        // Installing may wait on a password dialog and the package manager:
        // a task does it, so the window keeps drawing and answering meanwhile.
        app.tasks().spawn([app] {
            if (updates::install(app)) shell::on_main([app] { app.restart(); });
        });
    } else if (item == items::server) {
        if (!app.windows().exists(MAIN)) return;
        (void)app.windows().navigate(MAIN, change_address());
        show(app);
    } else if (item == items::quit) {
        if (!updates::ready(app)) {
            app.exit(0);
            return;
        }
        // As for restart. Quitting again meanwhile finds nothing waiting and
        // ends the run, which waits for the installation to finish first.
        app.tasks().spawn([app] {
            // A failed installation has told the user already; quit all the same.
            (void)updates::install(app);
            shell::on_main([app] { app.exit(0); });
        });
    }
}

void on_event(const shell::App& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left && event.released)
        show(app);
}

}  // namespace tray
