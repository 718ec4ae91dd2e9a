// What the window module keeps of each window, and the handlers its files
// share: the window and its view, the page's listeners, the navigation in
// flight, the window system's last word on its states. Internal to the
// window module; main thread only.
#pragma once

#include "shell/windows.hpp"
#include "window/registry.hpp"
#include "window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <string>

namespace shell {

// An event that must be heard once, waiting for a page that listens
// (held_events.cpp).
struct HeldEvent {
    std::string event;
    std::string payload;  // JSON text
    Windows::Delivery how;
    std::chrono::steady_clock::time_point since;
};

// How many events a window holds for a page that does not listen yet; past
// it the oldest runs its `unheard` at once. Links handed over by hand come a
// few at a time; this is far past any user's and bounds a flood from a
// script of second starts.
inline constexpr std::size_t MAX_HELD_EVENTS = 64;
// How long a held event waits, once the window's page has finished loading,
// for a page to listen for it: a site's scripts subscribe while it starts,
// seconds at worst on a loaded machine, and one that has not by then will
// not.
inline constexpr std::chrono::seconds HEAR_WAIT{10};

struct WindowRecord {
    explicit WindowRecord(App a) : app(std::move(a)) {}
    App app;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string token;
    // Events the current page listens for, with the listeners' ids. A new
    // document starts with none.
    std::map<std::string, std::set<std::int64_t>> listens;
    std::int64_t next_listener = 1;
    // The address of the navigation last let through: at a load's start the
    // web view still reports the previous page.
    std::string pending;
    // The page the top frame shows, as of its last committed load.
    std::string committed;
    std::function<bool()> keep_on_close;
    // The window's states as the window system last told them.
    GdkWindowState shown = GdkWindowState(0);
    // When the last few crash reloads happened, newest last.
    std::deque<std::chrono::steady_clock::time_point> crash_reloads;
    // The last few navigations let through, newest last, and whether each
    // came from the user's gesture: a download knows only its address.
    std::deque<std::pair<std::string, bool>> gestures;
    // A link the user asked to open in a new window, loading in this one.
    std::string opened_in_place;
    // Downloads started without a gesture since the top frame last committed.
    int automatic_downloads = 0;
    // Whether config.first_page has had its say: answered as the window
    // loaded its first page, or asked at the view's first navigation.
    bool first_decided = false;
    // Events that must be heard once, waiting for a page that listens;
    // whether a top-frame load is between its start and its commit (or its
    // end, for one that never commits); when the last one finished; the
    // timer of the soonest held event that has waited its HEAR_WAIT.
    std::deque<HeldEvent> held;
    bool loading = false;
    std::chrono::steady_clock::time_point settled;
    guint held_timer = 0;
};

// How many navigations the window remembers the gesture of.
inline constexpr std::size_t GESTURES_KEPT = 16;

// The app's windows and the one web context they share (windows.cpp).
struct AppWindows {
    WindowRegistry<WindowRecord> registry;
    WebKitWebContext* context = nullptr;  // made with the first window
    bool spelling = false;                // whether check_spelling has run
};

// The windows of the app, made by run_loop (make_windows) before its loop
// runs.
AppWindows& windows_of(const App& app);

// The page API's window end (page_calls.cpp).
// A page-API call from the view's web process; "user-message-received".
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer record);
// Sends an event to the window's page when it listens for it.
void send_event(WindowRecord& w, const std::string& event, const nlohmann::ordered_json& payload);

// Events heard once (held_events.cpp).
// Sends the event when the page listens and no load is on its way, or holds it.
void deliver_event(WindowRecord& w, HeldEvent e);
// Sends the held events the page now listens for.
void release_held(WindowRecord& w);
// A top-frame load's step: what it means for the held events.
void held_on_load(WindowRecord& w, WebKitLoadEvent event);

// The engine's set-up (web_context.cpp).
// The web context every window of the app shares; made on the first call.
WebKitWebContext* web_context(const App& app);
// Turns on spell checking, once, when the user first types into a page.
void check_spelling(const App& app);

// Where the view may go, and what its loads tell the app (navigation.cpp):
// "decide-policy", "load-changed", "load-failed", "web-process-terminated".
gboolean on_decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer record);
void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer record);
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failed, GError* error, gpointer record);
void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer record);

// The window's size, place and states, kept by the window-state service
// (geometry.cpp).
// Applies the saved geometry to a window not yet shown, then shows it.
void restore_and_show(WindowRecord& w);
// Brings the window's kept entry up to date as an exit would keep it.
void refresh_window(WindowRecord& w);
// "configure-event" and "window-state-event".
gboolean on_configure(GtkWidget* window, GdkEventConfigure* event, gpointer record);
gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer record);

// Downloads the pages start (downloads.cpp): the context's "download-started",
// its data an App.
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer app);

// A page's request for devices, asked of the application
// (device_requests.cpp); "permission-request".
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer record);

// The application's colour behind the pages (background.cpp).
// Before anything paints, for the window and its view.
void paint_background(WindowRecord& w);
// For the page the view has just committed to.
void paint_background_for(WindowRecord& w, const std::string& committed);

}  // namespace shell
