#include "main/main_window.hpp"

#include "bridge/commands.hpp"
#include "bridge/script.hpp"
#include "config/answers.hpp"
#include "config/config.hpp"
#include "desktop/autostart.hpp"
#include "desktop/notify.hpp"
#include "config/zoom.hpp"
#include "main/navigation.hpp"
#include "main/quit.hpp"
#include "net/proxy_login.hpp"
#include "net/route.hpp"
#include "shell/gobject.hpp"
#include "desktop/opener.hpp"
#include "window/window.hpp"
#include "shell/windows.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace zolt {

namespace {

// The launcher's background, so the window never flashes another colour
// before its first page paints.
constexpr const char* BACKGROUND = "#0f0f11";

// The launcher's views the window is sent to, by query parameter.
constexpr const char* MOVED_QUERY = "moved";
constexpr const char* RETURN_QUERY = "return";
// With "return": the launcher had just found the server answering, so the
// offline view shows at once and waits before it tries again.
constexpr const char* FAILED_FLAG = "&failed";
// With "return": the page there kept crashing the web process.
constexpr const char* CRASHED_FLAG = "&crashed";
// With "return": the user cancelled the proxy's question for a password.
constexpr const char* PROXY_FLAG = "&proxy";

constexpr const char* DOWNLOADED = "Download complete";
constexpr const char* DOWNLOAD_FAILED = "Download failed";
constexpr const char* ALLOW = "_Allow";
constexpr const char* DENY = "_Don't Allow";
constexpr const char* ASK_DETAIL = "zolt remembers your answer for this server.";
// A page's downloads beyond the first it started on its own, as the kept
// answers name them, and the question's words after the host.
constexpr std::string_view DOWNLOADS_KIND = "downloads";
constexpr const char* MORE_DOWNLOADS = " to download several files?";
// Downloads that end within this of the first are told together, naming at
// most this many of them.
constexpr guint MERGE_DOWNLOADS_MS = 1500;
constexpr std::size_t NAMES_TOLD = 3;
// How long a load of the server waits for the engine's proxy to be settled.
// The desktop's resolver may be fetching an automatic configuration; one
// that never answers leaves the engine to its own (equally slow) answer
// rather than the window on the launcher for ever.
constexpr std::chrono::milliseconds ROUTE_PATIENCE{30000};

// The engine's proxy for the server, asked on a task: until it is settled
// (given to the engine, or known to be the desktop's own), a web load of
// the window waits, so no page goes another way than the app's requests.
// Main thread only.
struct EngineRoute {
    bool settled = false;
    // The last web load that waited, sent on once the route is settled.
    std::string held;
};

// The launcher with one query parameter whose value is an address.
std::string launcher_with(const char* name, const std::string& address) {
    shell::GStr escaped(g_uri_escape_string(address.c_str(), nullptr, FALSE));
    return config::launcher_address(std::string(name) + "=" + escaped.get());
}

bool is_launcher_page(const std::string& address) {
    auto u = url::parse(address);
    return u && config::is_launcher(*u);
}

bool is_server_page(const shell::App& app, const std::string& address) {
    auto u = url::parse(address);
    return u && config::is_server(app, *u);
}

// Sent from inside a decision of the window: the new load starts once that
// decision has been given.
void send_main_window_later(const shell::App& app, std::string address) {
    shell::later([app, address = std::move(address)] { (void)app.windows().navigate(MAIN, address); });
}

bool decide_navigation(const shell::App& app, const std::shared_ptr<EngineRoute>& route, const std::string& address,
                       const std::string& from) {
    switch (navigation(app, address)) {
    case Navigation::Load:
        if (!route->settled && !is_launcher_page(address)) {
            // The launcher's own forward to the kept server never replaces a
            // load asked for meanwhile (a link's page, say): it would have
            // left the launcher first.
            if (route->held.empty() || address != config::server(app).href()) route->held = address;
            return false;
        }
        return true;
    case Navigation::Drop: return false;
    case Navigation::Browser:
        // The launcher only ever leaves for the server, so the server sent
        // the window on: the user decides whether that address is the
        // server now, rather than wait on "Connecting" for ever.
        if (is_launcher_page(from)) send_main_window_later(app, launcher_with(MOVED_QUERY, address));
        else (void)desktop::open_uri(address);
        return false;
    }
    return false;
}

// The server stopped answering: the launcher's offline view, which comes
// back to the page the user was on once the server answers again. Another
// site that cannot be reached is the browser's business (a page's script
// may send the window anywhere, and the engine decides such a load only
// once an answer arrives): the browser gets the address and says what is
// wrong, and the window stays where it was. The sign-in provider, whose
// pages the window shows itself, gets the engine's page saying so.
bool show_offline(const shell::App& app, const std::string& failed, const std::string& from) {
    auto f = url::parse(failed);
    if (!f || (f->scheme() != "http" && f->scheme() != "https")) return false;
    if (!config::is_server(app, *f)) {
        if (navigation(app, failed) != Navigation::Browser) return false;
        (void)desktop::open_uri(failed);
        return true;
    }
    std::string back = is_server_page(app, from)     ? from
                       : is_server_page(app, failed) ? failed
                                                     : config::server(app).href();
    // A server that answers the launcher's probe but fails the page would
    // otherwise send the window round between the two as fast as they load.
    std::string offline = launcher_with(RETURN_QUERY, back);
    if (is_launcher_page(from)) offline += FAILED_FLAG;
    send_main_window_later(app, std::move(offline));
    return true;
}

const char* kind_of(shell::Device device) {
    switch (device) {
    case shell::Device::Microphone: return "microphone";
    case shell::Device::Camera: return "camera";
    case shell::Device::Screen: return "screen";
    case shell::Device::Location: return "location";
    }
    return "";
}

// "your microphone", "your camera and microphone", "your screen"…
std::string devices_text(const std::vector<std::string>& kinds) {
    std::string text = "your ";
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) text += i + 1 == kinds.size() ? " and " : ", ";
        text += kinds[i];
    }
    return text;
}

// Requests waiting on a question that is on screen, by origin and kinds: a
// page that asks again before the user has answered gets the same answer
// rather than a second dialog.
using Waiting = std::map<std::string, std::vector<std::function<void(bool)>>>;

// Puts the question for these kinds to the user, once however often the
// page asks meanwhile, and keeps the answer for the origin.
void ask_once(const shell::App& app, const std::shared_ptr<Waiting>& waiting, const std::string& origin,
              const std::vector<std::string>& unasked, std::string title, std::function<void(bool)> answer) {
    std::string key = origin;
    for (const auto& kind : unasked) key += " " + kind;
    auto [slot, first] = waiting->try_emplace(key);
    slot->second.push_back(std::move(answer));
    if (!first) return;
    shell::Question question{.title = std::move(title), .detail = ASK_DETAIL, .yes = ALLOW, .no = DENY};
    shell::ask(app, MAIN, question, [app, waiting, key, origin, unasked](std::optional<bool> said) {
        // A dialog closed without a choice refuses this once and asks again
        // next time. A choice that cannot be kept still answers the requests.
        if (said) (void)config::remember(app, origin, unasked, *said);
        auto node = waiting->extract(key);
        if (!node.empty())
            for (auto& fn : node.mapped()) fn(said.value_or(false));
    });
}

// The kept server's pages ask once per kind; the answer is kept. Every
// other page is refused without a word.
void answer_devices(const shell::App& app, const std::shared_ptr<Waiting>& waiting,
                    const shell::DeviceRequest& request, std::function<void(bool)> answer) {
    auto page = url::parse(request.address);
    if (!page || !config::is_server(app, *page)) return answer(false);
    std::string origin = config::origin(*page);
    std::vector<std::string> unasked;
    for (shell::Device device : request.devices) {
        std::string kind = kind_of(device);
        auto kept = config::answered(app, origin, kind);
        if (kept && !*kept) return answer(false);
        if (!kept && std::find(unasked.begin(), unasked.end(), kind) == unasked.end()) unasked.push_back(kind);
    }
    if (unasked.empty()) return answer(true);
    std::string verb = unasked == std::vector<std::string>{"screen"} ? " to see " : " to use ";
    ask_once(app, waiting, origin, unasked, "Allow " + page->host() + verb + devices_text(unasked) + "?",
             std::move(answer));
}

// More downloads from a page that started one on its own: the kept
// server's pages ask once, and the answer is kept; others get none.
void answer_more_downloads(const shell::App& app, const std::shared_ptr<Waiting>& waiting,
                           const std::string& address, std::function<void(bool)> answer) {
    auto page = url::parse(address);
    if (!page || !config::is_server(app, *page)) return answer(false);
    std::string origin = config::origin(*page);
    if (auto kept = config::answered(app, origin, DOWNLOADS_KIND)) return answer(*kept);
    ask_once(app, waiting, origin, {std::string(DOWNLOADS_KIND)}, "Allow " + page->host() + MORE_DOWNLOADS,
             std::move(answer));
}

// The proxy's question to the engine: the login the user gave the
// launcher's probe serves without a word; with none, or one the proxy turned
// down when the engine gave it, the user is asked over the window, once
// however many loads ask meanwhile, and that answer serves the probe and
// the updates too. Main thread only.
struct EngineLogin {
    std::optional<net::ProxyLogin> given;  // what the engine was last given
    bool asking = false;
    std::vector<std::function<void(shell::WindowConfig::Login)>> waiting;
};

constexpr const char* LOGIN_DETAIL = "zolt keeps them in memory until it quits, for this proxy alone.";
constexpr const char* LOGIN_REFUSED = "The proxy did not accept that user name and password.";

bool same_login(const std::optional<net::ProxyLogin>& a, const std::optional<net::ProxyLogin>& b) {
    return a && b && a->proxy == b->proxy && a->user == b->user && a->password == b->password;
}

// Whether proxy, as the app names it, is the one at host and port.
bool is_proxy_at(const std::string& proxy, const std::string& host, int port) {
    auto u = url::parse(proxy);
    // Written without a scheme, it is an HTTP proxy.
    if ((!u || u->hostname().empty()) && proxy.find("://") == std::string::npos) u = url::parse("http://" + proxy);
    if (!u || u->hostname() != host) return false;
    // GIO and the proxy variables name a proxy by http, https or socks
    // scheme, each with its port unless it is the scheme's own.
    std::string written = u->port();
    int at = written.empty() ? (u->scheme() == "https" ? 443 : 80) : std::atoi(written.c_str());
    return at == port;
}

void engine_login(const shell::App& app, const std::shared_ptr<EngineLogin>& logins, const std::string& host,
                  int port, bool retry, std::function<void(shell::WindowConfig::Login)> answer) {
    auto& state = app.state<config::State>();
    auto login = state.proxy_login.get();
    bool ours = login && is_proxy_at(login->proxy, host, port);
    if (ours && !(retry && same_login(login, logins->given))) {
        logins->given = login;
        return answer(std::pair{login->user, login->password});
    }
    logins->waiting.push_back(std::move(answer));
    if (std::exchange(logins->asking, true)) return;
    // The proxy as every request of the app names it: the one the launcher's
    // probe met, else the plain-HTTP proxy at that place.
    std::string asking = state.proxy_asking.get();
    std::string proxy = is_proxy_at(asking, host, port) ? asking
                        : ours                           ? login->proxy
                                                         : "http://" + host + ":" + std::to_string(port);
    shell::LoginQuestion question{
        .title = "The proxy at " + host + ":" + std::to_string(port) + " asks for a user name and password",
        .detail = LOGIN_DETAIL,
        .error = ours ? LOGIN_REFUSED : "",
    };
    shell::ask_login(app, MAIN, question, [app, logins, proxy](shell::WindowConfig::Login said) {
        if (said && said->first.size() <= net::MAX_PROXY_LOGIN && said->second.size() <= net::MAX_PROXY_LOGIN) {
            net::ProxyLogin kept{.proxy = proxy, .user = said->first, .password = said->second};
            app.state<config::State>().proxy_login.set(kept);
            logins->given = kept;
        } else {
            said.reset();
            // The loads that asked fail as cancelled, which shows nothing:
            // the offline view says why the window is not there.
            send_main_window_later(app, launcher_with(RETURN_QUERY, config::server(app).href()) + PROXY_FLAG);
        }
        logins->asking = false;
        for (auto& fn : std::exchange(logins->waiting, {})) fn(said);
    });
}

// Downloads that end close together (a page that saves several files at
// once) are told in one notice.
struct Saved {
    std::vector<std::string> names;
    guint timer = 0;
};

std::string saved_text(const std::vector<std::string>& names) {
    if (names.size() == 1) return names[0];
    std::string text = std::to_string(names.size()) + " files: ";
    for (std::size_t i = 0; i < names.size() && i < NAMES_TOLD; ++i) text += std::string(i ? ", " : "") + names[i];
    if (names.size() > NAMES_TOLD) text += " and " + std::to_string(names.size() - NAMES_TOLD) + " more";
    return text;
}

void tell_download(const shell::App& app, const std::shared_ptr<Saved>& saved, const shell::DownloadEnd& end) {
    if (end.error.empty()) {
        saved->names.push_back(end.name);
        if (saved->timer) return;
        using Told = std::pair<shell::App, std::shared_ptr<Saved>>;
        saved->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, MERGE_DOWNLOADS_MS, [](gpointer data) -> gboolean {
            auto& [app, saved] = *static_cast<Told*>(data);
            app.state<desktop::Notifier>().send(DOWNLOADED, saved_text(saved->names));
            saved->names.clear();
            saved->timer = 0;
            return G_SOURCE_REMOVE;
        }, new Told(app, saved), [](gpointer data) { delete static_cast<Told*>(data); });
        return;
    }
    app.state<desktop::Notifier>().send(DOWNLOAD_FAILED, end.name + ": " + end.error);
}

void route_engine(const shell::App& app, const std::shared_ptr<EngineRoute>& route) {
    auto settle = [app, route] {
        if (std::exchange(route->settled, true)) return;
        if (std::string held = std::exchange(route->held, {}); !held.empty())
            (void)app.windows().navigate(MAIN, held);
    };
    app.tasks().spawn([app, settle, address = config::server(app).href()] {
        auto proxies = net::engine_override(address);
        shell::on_main([app, settle, proxies = std::move(proxies)] {
            if (proxies)
                shell::use_proxies(app, {.http = proxies->http, .https = proxies->https, .all = proxies->all,
                                         .ignore = proxies->ignore});
            settle();
        });
    });
    app.tasks().after(ROUTE_PATIENCE, [settle] { shell::on_main(settle); });
}

}  // namespace

shell::Status build_main_window(const shell::App& app) {
    shell::set_default_icon(app.settings());
    // The zoom levels are read once and changed on the main thread only.
    auto zoom = std::make_shared<config::Zoom>(config::load_zoom(app));
    auto waiting = std::make_shared<Waiting>();
    auto route = std::make_shared<EngineRoute>();
    shell::WindowConfig config{
        .label = std::string(MAIN),
        .title = "zolt",
        .width = 1280,
        .height = 840,
        .min_width = 720,
        .min_height = 480,
        .address = config::launcher_address(),
        // Started at login: the window waits in the tray.
        .hidden = desktop::starts_hidden(app.core().argv),
        // The launcher at the start only waits for the early probe and then
        // sends the window on; when the probe has already let the window in
        // by the time the engine is ready, the window goes straight there.
        .first_page = [app](const std::string& address) -> std::string {
            if (address != config::launcher_address()) return {};
            url::Url server = config::server(app);
            return app.state<bridge::EarlyProbe>().let_in(server) ? server.href() : std::string();
        },
        .page_script = bridge::prepared_script(),
        .background = BACKGROUND,
        .navigation = [app, route](const std::string& address,
                                   const std::string& from) { return decide_navigation(app, route, address, from); },
        .page_load = [app](const std::string& address, shell::PageLoad) {
            app.state<config::State>().page.set(url::parse(address));
            // The start is over once the window shows anything but the
            // launcher: a launcher that loads later asks anew.
            if (!is_launcher_page(address)) app.state<bridge::EarlyProbe>().drop();
        },
        .proxy_login =
            [app, logins = std::make_shared<EngineLogin>()](const std::string& host, int port, bool retry,
                                                            std::function<void(shell::WindowConfig::Login)> answer) {
                engine_login(app, logins, host, port, retry, std::move(answer));
            },
        .load_failed = [app](const std::string& failed,
                             const std::string& from) { return show_offline(app, failed, from); },
        .autoplay = [app](const std::string& address) { return is_server_page(app, address); },
        .devices = [app, waiting](const shell::DeviceRequest& request,
                                                               std::function<void(bool)> answer) {
            answer_devices(app, waiting, request, std::move(answer));
        },
        .download_ended = [app, saved = std::make_shared<Saved>()](const shell::DownloadEnd& end) {
            tell_download(app, saved, end);
        },
        .more_downloads = [app, waiting](const std::string& address, std::function<void(bool)> answer) {
            answer_more_downloads(app, waiting, address, std::move(answer));
        },
        // Pages that keep crashing: the launcher's view that says so, whose
        // "Reload" goes back to the page when the user wants. The launcher
        // crashing is left where it is.
        .crash_address =
            [](const std::string& crashed) {
                return is_launcher_page(crashed) ? std::string()
                                                 : launcher_with(RETURN_QUERY, crashed) + CRASHED_FLAG;
            },
        .quit = [app] { quit(app); },
        .zoom_for =
            [zoom](const std::string& address) {
                auto u = url::parse(address);
                return u ? config::zoom_of(*zoom, config::zoom_site(*u)) : 1.0;
            },
        .zoom_changed =
            [app, zoom](const std::string& address, double level) {
                auto u = url::parse(address);
                // A level that cannot be kept still applies for this run.
                if (u && config::set_zoom(*zoom, config::zoom_site(*u), level)) (void)config::save_zoom(app, *zoom);
            },
    };
    if (shell::Status built = shell::create_window(app, std::move(config)); !built) return built;
    route_engine(app, route);
    return {};
}

void attach_close_handler(const shell::App& app) {
    shell::on_close_request(app, MAIN, [app] {
        (void)app.windows().hide(MAIN);
        return true;
    });
}

void watch_network(const shell::App& app) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_connect_data(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                              if (!available) return;
                              const auto& app = *static_cast<const shell::App*>(data);
                              // Only the offline view that waits to go back
                              // to a page tries again: anywhere else the
                              // user is busy.
                              auto shown = app.windows().address(MAIN);
                              if (!shown) return;
                              auto u = url::parse(shown.value());
                              if (!u || !config::is_launcher(*u) ||
                                  u->search().find(std::string(RETURN_QUERY) + "=") == std::string::npos)
                                  return;
                              (void)app.windows().navigate(MAIN, shown.value());
                          }),
                          new shell::App(app),
                          [](gpointer p, GClosure*) { delete static_cast<shell::App*>(p); }, GConnectFlags(0));
}

}  // namespace zolt
