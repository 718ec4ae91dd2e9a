// A window's size, place and states across runs: applied from the
// window-state service's store before the window first shows, recorded as
// the user moves and resizes it, and brought up to date before the store is
// saved. Which part of a saved geometry a window takes back is the service's
// decision (desktop::place_saved); this file reads the monitors and the
// window for it.
#include "desktop/window_state.hpp"
#include "window/display_server.hpp"
#include "window/window_record.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace shell {

using desktop::Geometry;
using desktop::WindowStates;

namespace {

// Whether the window's position means anything: on Wayland it is the
// compositor's alone, and a position kept by an X11 session stays as it was.
bool placed(WindowRecord& w) { return places_windows(gtk_widget_get_display(w.window)); }

// The window's geometry now, in logical pixels; at 0, 0 where the display
// server keeps the position to itself.
Geometry current_geometry(WindowRecord& w) {
    GtkWindow* win = GTK_WINDOW(w.window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    if (placed(w)) gtk_window_get_position(win, &x, &y);
    Geometry g;
    g.logical = true;
    g.width = std::uint32_t(std::max(width, 0));
    g.height = std::uint32_t(std::max(height, 0));
    g.x = g.prev_x = x;
    g.y = g.prev_y = y;
    g.maximized = gtk_window_is_maximized(win);
    g.visible = gtk_widget_get_visible(w.window);
    g.decorated = gtk_window_get_decorated(win);
    g.fullscreen = (w.shown & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return g;
}

// Whether the window shows the size it goes back to: not minimized, and not
// the monitor's, which maximized and fullscreen windows take.
bool own_size(const WindowRecord& w, const Geometry& now) {
    return !now.maximized && !now.fullscreen && !(w.shown & GDK_WINDOW_STATE_ICONIFIED);
}

// Brings the entry up to date as an exit would keep it: the size and place
// only of a window that shows its own size.
void refresh_entry(WindowRecord& w, Geometry& entry) {
    Geometry now = current_geometry(w);
    bool normal = own_size(w, now);
    entry.maximized = now.maximized;
    entry.visible = now.visible;
    entry.decorated = now.decorated;
    entry.fullscreen = now.fullscreen;
    if (normal && now.width > 0 && now.height > 0) {
        entry.width = now.width;
        entry.height = now.height;
    }
    if (normal && placed(w)) {
        entry.x = now.x;
        entry.y = now.y;
    }
}

// The connected monitors of the window's display, in logical pixels.
struct Monitors {
    std::vector<desktop::Rect> rects;
    std::size_t primary = 0;  // the first where none is marked
};

Monitors monitors_of(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    Monitors monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        if (monitor == primary) monitors.primary = monitors.rects.size();
        monitors.rects.push_back({.x = area.x, .y = area.y, .width = area.width, .height = area.height});
    }
    return monitors;
}

}  // namespace

void refresh_window(WindowRecord& w) {
    auto* states = w.app.find<WindowStates>();
    if (!states) return;
    std::lock_guard lock(states->mu);
    auto it = states->store.find(w.config.label);
    if (it != states->store.end()) refresh_entry(w, it->second);
}

// A window without a saved entry gets its present geometry recorded.
void restore_and_show(WindowRecord& w) {
    auto* states = w.app.find<WindowStates>();
    GtkWindow* win = GTK_WINDOW(w.window);
    if (states) {
        desktop::Restoring restoring(*states);
        std::optional<Geometry> saved;
        int scale = std::max(gtk_widget_get_scale_factor(w.window), 1);
        {
            std::lock_guard lock(states->mu);
            auto it = states->store.find(w.config.label);
            // An old file's physical pixels become logical ones here, so
            // that what is recorded from now on is in one unit.
            if (it != states->store.end() && !it->second.is_default()) saved = it->second = desktop::in_logical(it->second, scale);
            else states->store[w.config.label] = current_geometry(w);
        }
        if (saved) {
            const Geometry& g = *saved;
            gtk_window_set_decorated(win, g.decorated);
            auto monitors = monitors_of(w.window);
            auto placement = desktop::place_saved(g, 1, monitors.rects, monitors.primary);
            if (placed(w) && placement.position) gtk_window_move(win, placement.position->x, placement.position->y);
            if (placement.size) gtk_window_resize(win, placement.size->width, placement.size->height);
            if (g.maximized) gtk_window_maximize(win);
            if (g.fullscreen) gtk_window_fullscreen(win);
        }
    }
    if (w.config.hidden) {
        // Its content is shown, so that the window comes up whole when it
        // is shown later; the window itself stays unmapped.
        gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(w.window)));
        return;
    }
    gtk_widget_show_all(w.window);
    gtk_window_present(win);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    auto* states = w->app.find<WindowStates>();
    if (!states || states->restoring) return FALSE;
    Geometry now = current_geometry(*w);
    bool minimized = (w->shown & GDK_WINDOW_STATE_ICONIFIED) != 0;
    std::lock_guard lock(states->mu);
    auto it = states->store.find(w->config.label);
    if (it == states->store.end()) return FALSE;
    Geometry& entry = it->second;
    if (own_size(*w, now)) {
        entry.width = now.width;
        entry.height = now.height;
    }
    if (placed(*w) && !minimized && (now.x != entry.x || now.y != entry.y)) {
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
        entry.x = now.x;
        entry.y = now.y;
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<WindowRecord*>(data)->shown = event->new_window_state;
    return FALSE;
}

}  // namespace shell
