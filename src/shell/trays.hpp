// Tray icons with a menu, by id, as code outside the window module may ask
// for them. The window module provides them; without it every call fails
// quietly with a text.
#pragma once

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/settings.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One entry of a tray menu: an item with an id, or a separator (empty id).
struct MenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;
    // A check item, ticked or not; nothing: a plain item.
    std::optional<bool> checked;

    static MenuEntry separator() { return {}; }
    bool is_separator() const { return id.empty(); }
};

enum class MouseButton { Left, Middle, Right };

// What the user did to the icon, as far as the tray that shows it tells.
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Scroll };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    // A click is reported once on press and once on release, where the tray
    // tells them apart; trays that report only a click report a release.
    bool released = true;
};

struct TrayConfig {
    std::string id;
    std::string title;
    std::string tooltip;
    // A name the desktop's icon theme may know; the image is sent all the
    // same, for trays that find no such icon.
    std::string icon_name;
    Icon icon;
    std::vector<MenuEntry> menu;
    bool menu_on_left_click = true;
    // Both run on the main thread. A click on a disabled item never arrives.
    std::function<void(const std::string& item)> on_menu;
    std::function<void(const TrayEvent& event)> on_event;
};

class Trays {
public:
    virtual ~Trays() = default;
    // Main thread only. Fails when the id or an item id is taken, or the
    // icon cannot be made; a desktop with no tray to show it is no failure:
    // the icon appears once a tray does.
    virtual Status create(TrayConfig config) = 0;
    virtual bool exists(std::string_view id) = 0;
    // Any thread; the change reaches the icon from the main loop.
    virtual Status set_tooltip(std::string_view id, std::string text) = 0;
    virtual Status set_item_text(std::string_view id, std::string_view item, std::string text) = 0;
    virtual Status set_item_enabled(std::string_view id, std::string_view item, bool enabled) = 0;
    // Ticks or clears a check item.
    virtual Status set_item_checked(std::string_view id, std::string_view item, bool checked) = 0;
};

// A handle to one menu item of one tray icon: cheap to copy, usable from any
// thread, quietly failing once the icon is gone.
class MenuItem {
public:
    MenuItem(App app, std::string tray, std::string item)
        : app_(std::move(app)), tray_(std::move(tray)), item_(std::move(item)) {}
    Status set_text(std::string text) const;
    Status set_enabled(bool enabled) const;
    const std::string& id() const { return item_; }

private:
    App app_;
    std::string tray_;
    std::string item_;
};

}  // namespace shell
