// Windows with one web view each: page scripts for the top frame, a
// navigation decision for every address, page-load events, close requests,
// the asset origin and the page API __SHELL__. Main thread only; other
// threads go through App::windows().
#pragma once

#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

enum class PageLoad { Started, Finished };

// What a page may ask the user for.
enum class Device { Microphone, Camera, Screen, Location };

// A page's request for devices, asked of the application.
struct DeviceRequest {
    // The address of the window's top page: a frame asks with its page's
    // standing, and only where that page allowed it to ask.
    std::string address;
    std::vector<Device> devices;
};

// Downloads a page may start without the user's gesture, per load, before
// the application is asked: a page's script clicking download links in a
// loop would otherwise fill the user's folder.
inline constexpr int AUTOMATIC_DOWNLOADS = 1;

// A download that has ended: saved at path, or failed with error.
struct DownloadEnd {
    std::string name;   // the file name as saved, or as it would have been
    std::string path;   // empty when it failed
    std::string error;  // empty when it was saved
};

// A question put to the user in a dialog over a window.
struct Question {
    std::string title;
    std::string detail;
    std::string yes;
    std::string no;
};

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string address;
    // Made and loading its page without showing: the tray, a link or a
    // notification shows it later.
    bool hidden = false;
    // Asked as the window loads its first page, and when nothing was
    // answered then, once more when the engine is ready to load it (for
    // address, or wherever the window was sent meanwhile): an address it
    // answers is loaded instead. Empty: the page asked for loads.
    std::function<std::string(const std::string& address)> first_page;
    // Runs in the top frame of every page, before the page's own scripts.
    std::string page_script;
    // The colour the window shows before its first page paints ("#rrggbb").
    std::string background;
    // Whether the top frame goes to address, asked while the window shows
    // from; may act on the side. Frames inside a page load in place.
    std::function<bool(const std::string& address, const std::string& from)> navigation;
    std::function<void(const std::string& address, PageLoad event)> page_load;
    // A proxy (host, port) asks the engine for a login; retry: the one given
    // was turned down. Answered once, on the main thread, now or later: a
    // user name and password for this request, or nothing, which cancels
    // it. A server's own request for a login is left to the engine.
    using Login = std::optional<std::pair<std::string, std::string>>;
    std::function<void(const std::string& host, int port, bool retry, std::function<void(Login)> answer)>
        proxy_login;
    // The top frame's load of failed could not reach its server (the window
    // still shows from). True when the application shows something of its
    // own; otherwise the engine shows its error page.
    std::function<bool(const std::string& failed, const std::string& from)> load_failed;
    // Whether pages at address may start sound without the user's gesture.
    std::function<bool(const std::string& address)> autoplay;
    // Answers a page's request for devices, once, on the main thread; a
    // request nobody answers is refused. Without it every request is refused.
    std::function<void(const DeviceRequest& request, std::function<void(bool allowed)> answer)> devices;
    // Told on the main thread when a download the window started has ended.
    std::function<void(const DownloadEnd& end)> download_ended;
    // Asked, once, on the main thread, before a page that started a download
    // without the user's gesture starts another in the same load; address is
    // the top page's. A question nobody answers refuses; without it every
    // such download is refused.
    std::function<void(const std::string& address, std::function<void(bool allowed)> answer)> more_downloads;
    // Where the window goes once its pages have crashed the web process
    // more often than reloading them makes sense, told the page that
    // crashed last; empty: it stays where it is.
    std::function<std::string(const std::string& crashed)> crash_address;
    // The user's quit key; without it the key does nothing.
    std::function<void()> quit;
    // The zoom level to show a newly committed page at, and the level the
    // user just chose for the page at address.
    std::function<double(const std::string& address)> zoom_for;
    std::function<void(const std::string& address, double level)> zoom_changed;
};

// The windows' side of App::windows(), for the loop to place in Core::windows
// before it runs. Its calls reach the windows on the main thread from any
// thread.
std::shared_ptr<Windows> make_windows();

// Creates the window and shows it at once (unless config.hidden), with the size, place and states
// the window-state service kept for its label.
Status create_window(const App& app, WindowConfig config);

// A close request on the window asks keep(); true keeps the window open.
void on_close_request(const App& app, std::string_view label, std::function<bool()> keep);

// Brings every window's kept geometry up to date before the service saves
// it at exit. Main thread.
void refresh_window_states(const App& app);

// Asks the user in a modal dialog over the window: answer(true) for yes,
// false for no, nothing when the dialog was closed without an answer (or the
// window is gone).
void ask(const App& app, std::string_view label, const Question& question,
         std::function<void(std::optional<bool>)> answer);

// Asks the user for a user name and password in a modal dialog over the
// window, the password hidden as it is typed: answer with both, or nothing
// when the dialog was cancelled or closed (or the window is gone). error,
// when given, says why the question comes again.
struct LoginQuestion {
    std::string title;
    std::string detail;
    std::string error;
};
void ask_login(const App& app, std::string_view label, const LoginQuestion& question,
               std::function<void(std::optional<std::pair<std::string, std::string>>)> answer);

// Proxies the engine is to use instead of asking the desktop, by scheme
// ("" for none), with the hosts that bypass them.
struct Proxies {
    std::string http;
    std::string https;
    std::string all;  // for a scheme without its own
    std::vector<std::string> ignore;
};

// Has the windows' engine use proxies from now on. Main thread, once a
// window exists.
void use_proxies(const App& app, const Proxies& proxies);

// The application icon for every window and the window list: every size in
// settings.icon_resources, or the one raw settings.icon when none loads.
void set_default_icon(const Settings& settings);

}  // namespace shell
