// What a desktop user expects of a window that shows web pages, beyond the
// page itself: keys and mouse buttons for reload, history, zoom, find, print,
// fullscreen, close and quit; a find bar; page dialogs titled for the app;
// a context menu without other windows. Internal to the window module; main
// thread only.
#pragma once

#include "window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell {

// Wires the conventions to view inside window and returns the widget to put
// in the window: the view with its find bar. Everything lives as long as the
// window does.
GtkWidget* add_conventions(const App& app, GtkWindow* window, WebKitWebView* view, const WindowConfig& config);

// The find bar over a view (find_bar.cpp).
struct FindBar {
    WebKitWebView* view = nullptr;
    GtkWidget* box = nullptr;  // holds the view, and the bar above it once made
    GtkWidget* bar = nullptr;  // made on the first find: most windows never search
    GtkWidget* entry = nullptr;
    GtkWidget* count = nullptr;
    bool searching = false;  // the controller holds the entry's text
};
// Returns the box that holds the view, and the bar once a search opens it.
GtkWidget* build_find_bar(FindBar& find, WebKitWebView* view);
// Shows the bar with the focus in its entry, its text selected.
void find_open(FindBar& find);
void find_next(FindBar& find);
void find_previous(FindBar& find);
// Hides the bar, clears the highlights and gives the focus back to the page.
void find_close(FindBar& find);
bool find_has_text(const FindBar& find);

// The page's alert, confirm, prompt and leave-page dialogs as the app's own,
// and its context menu without items for other windows (page_dialogs.cpp).
// quit is the user's quit key, which works over a dialog too.
void add_page_dialogs(const App& app, WebKitWebView* view, std::function<void()> quit);

// Over a page whose web process has stopped answering, the offer to wait or
// to reload (unresponsive.cpp).
void add_unresponsive_offer(const App& app, GtkWindow* window, WebKitWebView* view);
// Ends the view's web process and loads its page again in a new one.
void reload_stuck_page(WebKitWebView* view);

// Whether a key is the quit key or a reload key as the window reads them
// (keys.cpp), for the dialogs over the window.
bool is_quit_key(const GdkEventKey* e);
bool is_reload_key(const GdkEventKey* e);

// The title of a page's dialog: the app's name and, for a page on the web,
// the host it came from. The raw address could be long and could spoof.
std::string page_dialog_title(const std::string& app_name, const std::string& address);

}  // namespace shell
