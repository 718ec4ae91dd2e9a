/*
 * Puts the tray icon and its menu on the desktop and turns what the user does there into actions
 * on the main window, the update check, the login entry or the end of the run. install() hands the
 * tray service two callbacks, each holding its own copy of the app; menu choices go by item id to
 * on_menu, clicks to on_event. Both reach the window through show(). Slow work is spawned as a
 * task, so the main thread goes on. RESTART is the state shared with the update cycle.
 */
#include "tray/tray.hpp"

#include "config/config.hpp"
#include "desktop/autostart.hpp"
#include "shell/windows.hpp"
#include "updates/cycle.hpp"

namespace tray {

namespace {

constexpr std::string_view MAIN = config::MAIN_WINDOW;
// The launcher's view that offers another server.
constexpr std::string_view CHANGE_QUERY = "change";

desktop::AutostartApp login_start_of(const shell::App& app) {
    const shell::Identity& identity = app.settings().identity;
    return {.package = identity.package_name, .name = identity.product_name};
}

// The check item follows the entry as it is on disk after the change, which
// may have failed (a folder the user cannot write to).
void toggle_login_start(const shell::App& app) {
    // Takes a copy of the app, since the caller's reference may be gone when the task runs. With
    // an entry present, the task asks for its removal and reads again: gone unchecks the item,
    // still there leaves it checked.
    app.tasks().spawn([app] {
        auto login = login_start_of(app);
        (void)desktop::start_at_login(login, !desktop::starts_at_login(login));
        (void)app.trays().set_item_checked(ID, items::autostart, desktop::starts_at_login(login));
    });
}

}  // namespace

shell::Status install(const shell::App& app, Exits exits) {
    const shell::Settings& settings = app.settings();
    // The restart item starts disabled; updates::check enables it through RESTART once a package
    // is downloaded.
    std::vector<shell::MenuEntry> menu = {
        {items::open, text::open, true},       shell::MenuEntry::separator(),
        {items::check, text::check, true},     {items::restart, text::restart, false},
        shell::MenuEntry::separator(),         {items::server, text::server, true},
        {items::autostart, text::autostart, true, desktop::starts_at_login(login_start_of(app))},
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
        .on_menu = [app, exits = std::move(exits)](const std::string& item) { on_menu(app, item, exits); },
        .on_event = [app](const shell::TrayEvent& event) { on_event(app, event); },
    });
}

void show(const shell::App& app) {
    shell::Windows& windows = app.windows();
    // Results below are dropped, so a failed unminimize still lets the focus call run.
    if (!windows.exists(MAIN)) return;
    (void)windows.show(MAIN);
    (void)windows.unminimize(MAIN);
    (void)windows.focus(MAIN);
}

void show_activated(const shell::App& app, const std::string& activation_token) {
    shell::Windows& windows = app.windows();
    if (!windows.exists(MAIN)) return;
    (void)windows.activate(MAIN, activation_token);
}

void on_menu(const shell::App& app, const std::string& item, const Exits& exits) {
    if (item == items::open) {
        show(app);
    } else if (item == items::check) {
        // The check tells the user its outcome itself; nobody waits for it.
        app.tasks().spawn([app] { (void)updates::check(app, true); });
    } else if (item == items::restart) {
        // Calling an empty std::function throws, so an exit left unset makes the choice do
        // nothing.
        if (exits.restart) exits.restart();
    } else if (item == items::server) {
        if (!app.windows().exists(MAIN)) return;
        (void)app.windows().navigate(MAIN, config::launcher_address(CHANGE_QUERY));
        show(app);
    } else if (item == items::autostart) {
        toggle_login_start(app);
    } else if (item == items::quit) {
        if (exits.quit) exits.quit();
    }
}

void on_event(const shell::App& app, const shell::TrayEvent& event) {
    // A left press arrives with released false and is passed over, so press and release together
    // show the window once.
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left && event.released)
        show(app);
}

}  // namespace tray
