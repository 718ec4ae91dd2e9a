// The tray icon "zolt": its menu, what its choices and clicks do, and
// tray::show, the one routine that brings the main window forward.
#pragma once

#include "shell/app.hpp"
#include "shell/trays.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tray {

// The icon's id, by which the badge finds it for its tooltip.
inline constexpr const char* ID = "zolt";

namespace items {
inline constexpr const char* open = "open";
inline constexpr const char* check = "check";
inline constexpr const char* restart = "restart";
inline constexpr const char* server = "server";
inline constexpr const char* autostart = "autostart";
inline constexpr const char* quit = "quit";
}  // namespace items

namespace text {
inline constexpr const char* title = "zolt";
inline constexpr const char* tooltip = "zolt";
inline constexpr const char* open = "Open zolt";
inline constexpr const char* check = "Check for updates\u2026";
inline constexpr const char* restart = "Restart to finish updating";
inline constexpr const char* server = "Use another zolt\u2026";
inline constexpr const char* autostart = "Start zolt at login";
inline constexpr const char* quit = "Quit zolt";
// While an update installs after the user quit, the window gone.
inline constexpr const char* installing = "zolt is installing an update\u2026";
}  // namespace text

// A value set once and then only read, from any thread.
template <typename T>
class SetOnce {
public:
    // Keeps the first value and drops any later one; whether this one was kept.
    bool set(T value) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_.emplace(std::move(value));
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

// The menu's restart item, which the update cycle retitles and enables once
// an update is ready. Defined here, so the cycle reaches it with this header
// alone while the tray calls the cycle.
inline SetOnce<shell::MenuItem> RESTART;

// What the menu's "restart" and "quit" do. They end the run (installing a
// waiting update first), which is the assembly's business, not the tray's.
struct Exits {
    std::function<void()> restart;
    std::function<void()> quit;
};

// Builds the menu and the icon, once, on the main thread. Fails only when the
// menu or the icon cannot be made; a desktop with no tray is no failure.
shell::Status install(const shell::App& app, Exits exits);

// Shows the main window, takes it out of the minimized state and focuses it;
// nothing when there is no main window. Any thread; never fails.
void show(const shell::App& app);

// The same for a click the user made on a notification, which came with the
// desktop's activation token (empty when the service sent none). Any thread.
void show_activated(const shell::App& app, const std::string& activation_token);

// What a choice in the menu and a click on the icon do (main thread).
void on_menu(const shell::App& app, const std::string& item, const Exits& exits);
void on_event(const shell::App& app, const shell::TrayEvent& event);

}  // namespace tray
