// Windows with one web view each: page scripts for the top frame, a
// navigation decision for every address, page-load events, close requests,
// the asset origin and the page API __SHELL__. Main thread only; other
// threads go through App::windows().
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <string>

namespace shell {

enum class PageLoad { Started, Finished };

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string address;
    // Runs in the top frame of every page, before the page's own scripts.
    std::string page_script;
    // Whether the window loads an address; may act on the side.
    std::function<bool(const std::string& address)> navigation;
    std::function<void(const std::string& address, PageLoad event)> page_load;
    // The user's quit key; without it the key does nothing.
    std::function<void()> quit;
    // The zoom level to show a newly committed page at, and the level the
    // user just chose for the page at address.
    std::function<double(const std::string& address)> zoom_for;
    std::function<void(const std::string& address, double level)> zoom_changed;
};

// Creates the window and shows it at once, with the size, place and states
// the window-state service kept for its label.
Status create_window(const App& app, WindowConfig config);

// A close request on the window asks keep(); true keeps the window open.
void on_close_request(const App& app, std::string_view label, std::function<bool()> keep);

// Brings every window's kept geometry up to date before the service saves
// it at exit. Main thread.
void refresh_window_states(const App& app);

// The application icon for every window and the window list: every size in
// settings.icon_resources, or the one raw settings.icon when none loads.
void set_default_icon(const Settings& settings);

}  // namespace shell
