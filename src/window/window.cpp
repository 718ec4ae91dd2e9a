#include "window/window.hpp"

#include "page/page_api_js.hpp"
#include "page/asset_origin.hpp"
#include "page/assets.hpp"
#include "window/display_server.hpp"
#include "desktop/downloads.hpp"
#include "window/engine.hpp"
#include "window/conventions.hpp"
#include "shell/gobject.hpp"
#include "page/invoke.hpp"
#include "window/loop.hpp"
#include "page/page_call.hpp"
#include "page/page_channel.hpp"
#include "shell/paths.hpp"
#include "desktop/window_state.hpp"
#include "shell/windows.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace shell {

using desktop::download_folder;
using desktop::finish_partial;
using desktop::Geometry;
using desktop::reserve_partial;
using desktop::safe_file_name;
using desktop::WindowStates;

namespace {

using Json = nlohmann::ordered_json;

// A crashed web process gets its page loaded again, but a page that crashes
// it every time (a server that redirects to a file address does) would
// otherwise start a new web process again and again. Past this many reloads
// within the period the window goes to its crash address instead.
constexpr std::size_t MAX_CRASH_RELOADS = 3;
constexpr std::chrono::seconds CRASH_PERIOD{60};

struct WindowState {
    explicit WindowState(App a) : app(std::move(a)) {}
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
};

std::string random_token() {
    unsigned char bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Runs fn on the main thread and waits for its answer; directly when already
// there. A loop that has stopped answering is reported, not waited for.
template <typename T>
Result<T> on_main_wait(std::function<Result<T>()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto answer = done->get_future();
    on_main([fn = std::move(fn), done] { done->set_value(fn()); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return fail("the window did not answer");
    return answer.get();
}

// JSON text for a page. A text may quote what a server sent: bytes that are
// not UTF-8 reach the page as U+FFFD instead of ending the app.
std::string page_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_event(WindowState& w, const std::string& event, const Json& payload) {
    auto it = w.listens.find(event);
    if (it == w.listens.end() || it->second.empty()) return;
    // The page extension hands the event to the page API's dispatch in the
    // web process: the payload travels as data, never as script text, and
    // the window builds no JavaScript value of its own (WebKit would make a
    // whole JavaScript engine in this process for one).
    GVariant* params = g_variant_new("(sss)", w.token.c_str(), event.c_str(), page_json(payload).c_str());
    webkit_web_view_send_message_to_page(w.view, webkit_user_message_new(page_channel::EVENT, params), nullptr,
                                         nullptr, nullptr);
}

// The app's windows by label, and the one web context they share. Its
// members are touched on the main thread only; the Windows calls get there
// through on_main_wait.
class GtkWindows : public Windows {
public:
    std::map<std::string, std::unique_ptr<WindowState>, std::less<>> registry;
    WebKitWebContext* context = nullptr;

    WindowState* find(std::string_view label) {
        auto it = registry.find(label);
        return it == registry.end() ? nullptr : it->second.get();
    }

    bool exists(std::string_view label) override {
        auto found =
            on_main_wait<bool>([this, l = std::string(label)]() -> Result<bool> { return find(l) != nullptr; });
        return found.ok() && found.value();
    }
    std::vector<std::string> labels() override {
        auto all = on_main_wait<std::vector<std::string>>([this]() -> Result<std::vector<std::string>> {
            std::vector<std::string> out;
            for (const auto& [label, w] : registry) out.push_back(label);
            return out;
        });
        return all.ok() ? all.value() : std::vector<std::string>{};
    }
    Status show(std::string_view label) override {
        return on_window(label, [](WindowState& w) { gtk_widget_show(w.window); });
    }
    Status hide(std::string_view label) override {
        return on_window(label, [](WindowState& w) { gtk_widget_hide(w.window); });
    }
    Status unminimize(std::string_view label) override {
        return on_window(label, [](WindowState& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    Status focus(std::string_view label) override {
        return on_window(label, [](WindowState& w) { gtk_window_present(GTK_WINDOW(w.window)); });
    }
    Status navigate(std::string_view label, const std::string& address) override {
        return on_window(label, [address](WindowState& w) { webkit_web_view_load_uri(w.view, address.c_str()); });
    }
    Result<std::string> address(std::string_view label) override {
        return on_main_wait<std::string>([this, l = std::string(label)]() -> Result<std::string> {
            WindowState* w = find(l);
            if (!w) return fail("there is no window " + l);
            const char* uri = webkit_web_view_get_uri(w->view);
            if (!uri) return fail("the page has no address yet");
            return std::string(uri);
        });
    }
    Status emit(std::string_view label, const std::string& event, const Json& payload) override {
        return on_window(label, [event, payload](WindowState& w) { send_event(w, event, payload); });
    }

private:
    Status on_window(std::string_view label, std::function<void(WindowState&)> fn) {
        auto r = on_main_wait<bool>([this, label = std::string(label), fn = std::move(fn)]() -> Result<bool> {
            WindowState* w = find(label);
            if (!w) return fail("there is no window " + label);
            fn(*w);
            return true;
        });
        if (!r) return fail(r.error());
        return {};
    }
};

// The app's windows; made with the first one. Main thread only.
GtkWindows& windows_of(const App& app) {
    if (!app.core().windows) app.core().windows = std::make_shared<GtkWindows>();
    return static_cast<GtkWindows&>(*app.core().windows);
}

// Answers a page-API call once, on the main thread, with the JSON text of
// {"ok":...} or {"error":"..."}. The message is held until then; page_json's
// text is valid UTF-8, as a GVariant string must be.
Reply make_reply(WebKitUserMessage* message) {
    auto held = std::make_shared<Obj<WebKitUserMessage>>(Obj<WebKitUserMessage>::ref(message));
    return Reply([held](Result<Json> r) {
        on_main([held, r = std::move(r)] {
            Json out = r.ok() ? Json{{"ok", r.value()}} : Json{{"error", r.error()}};
            std::string text = page_json(out);
            webkit_user_message_send_reply(
                held->get(), webkit_user_message_new(page_channel::CALL, g_variant_new_string(text.c_str())));
            held->reset();
        });
    });
}

void act_on(WindowState* w, PageCall& call, const Reply& reply) {
    const char* uri = webkit_web_view_get_uri(w->view);
    auto page = uri ? url::parse(uri) : std::nullopt;
    switch (call.kind) {
    case CallKind::Invoke: {
        std::string label = w->config.label;
        Invocation inv{
            .app = w->app,
            .window = label,
            .command = std::move(call.command),
            .args = std::move(call.args),
            .page_address = [app = w->app, label] { return app.windows().address(label); },
            .reply = reply,
        };
        const auto& handler = w->app.core().commands;
        if (!handler || !handler(inv)) reply(fail(unknown_command(inv.command)));
        return;
    }
    case CallKind::Listen:
    case CallKind::Unlisten: {
        bool listen = call.kind == CallKind::Listen;
        const std::string& event = call.event;
        auto right = listen ? RIGHT_LISTEN : RIGHT_UNLISTEN;
        if (!page || !w->app.permissions().allows(w->config.label, *page, right, is_asset_origin(*page))) {
            reply(fail(std::string(listen ? "listening for " : "ending a listen for ") + event +
                       " is not allowed on this page"));
            return;
        }
        if (listen) {
            std::int64_t id = w->next_listener++;
            w->listens[event].insert(id);
            reply(Json(id));
        } else {
            if (call.id) w->listens[event].erase(*call.id);
            reply(Json(nullptr));
        }
        return;
    }
    case CallKind::Print:
        reply(Json(nullptr));
        // The dialog runs a loop of its own: not inside this handler.
        later([app = w->app, label = w->config.label] {
            WindowState* found = windows_of(app).find(label);
            if (!found) return;
            Obj<WebKitPrintOperation> print = Obj<WebKitPrintOperation>::adopt(webkit_print_operation_new(found->view));
            webkit_print_operation_run_dialog(print.get(), GTK_WINDOW(found->window));
        });
        return;
    }
}

// A page-API call, sent by the page extension of the view's web process.
// That process runs whatever the page does, so the message is checked as
// hostile: its type and size before a byte of it is read, then its token.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_channel::CALL) != 0) return FALSE;
    auto* w = static_cast<WindowState*>(data);
    Reply reply = make_reply(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    // A message of another shape reads as no call at all.
    std::string_view text;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        if (g_variant_get_size(params) > page_channel::MAX_CALL) {
            reply(fail(page_channel::TOO_LONG));
            return TRUE;
        }
        gsize length = 0;
        const char* chars = g_variant_get_string(params, &length);
        text = std::string_view(chars, length);
    }
    auto call = read_page_call(text, w->token);
    if (!call) {
        reply(fail(call.error()));
        return TRUE;
    }
    act_on(w, call.value(), reply);
    return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* app = static_cast<const App*>(data);
    auto asset = serve(app->settings(), webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GErr e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "there is no such file"));
        webkit_uri_scheme_request_finish_error(request, e.get());
        return;
    }
    Bytes bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
    Obj<GInputStream> stream = Obj<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    Obj<WebKitURISchemeResponse> response =
        Obj<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(asset->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

// Every web process loads the page extension from its folder beside the
// program, before any page; WebKit mounts that folder read-only into the web
// process's sandbox itself. Without it no page can reach the app.
void use_page_extension(WebKitWebContext* context, const Settings& settings) {
    std::string folder = beside_program(settings.page_extension_dir);
    if (settings.page_extension_dir.empty() || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        std::fprintf(stderr, "%s: the page extension folder %s is missing: pages cannot reach the app\n",
                     settings.identity.product_name.c_str(), folder.c_str());
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// One web context for the app: its data and cache folders, the sandbox, the
// page extension and the asset scheme.
WebKitWebContext* web_context(const App& app) {
    WebKitWebContext*& context = windows_of(app).context;
    if (context) return context;
    const std::string& id = app.settings().identity.identifier;
    std::string data = std::string(g_get_user_data_dir()) + "/" + id;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + id;
    Obj<WebKitWebsiteDataManager> manager = Obj<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    context = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    use_page_extension(context, app.settings());
    std::string scheme(ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, new App(app),
                                           [](gpointer p) { delete static_cast<App*>(p); });
    // By default any page may frame, load from or navigate to a custom
    // scheme. Display-isolated: only the app itself opens its own pages.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), new App(app),
                          [](gpointer p, GClosure*) { delete static_cast<App*>(p); }, GConnectFlags(0));
    return context;
}

// The site keeps running while the window is hidden in the tray and must
// still notice new messages; WebKit would slow a hidden page's timers to
// about once a second.
void keep_timers_running(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        std::string_view id = webkit_feature_get_identifier(f);
        if (id.starts_with("HiddenPageDOMTimerThrottling")) webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
}

bool is_web(const std::string& address) {
    const char* scheme = g_uri_peek_scheme(address.c_str());
    return scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// Lets a navigation through, with sound allowed from the start for the pages
// the application names. The policies only ever reach a top frame's page.
void use(WindowState& w, WebKitPolicyDecision* decision, const std::string& address) {
    if (w.config.autoplay && w.config.autoplay(address)) {
        Obj<WebKitWebsitePolicies> policies = Obj<WebKitWebsitePolicies>::adopt(
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        webkit_policy_decision_use_with_policies(decision, policies.get());
    } else {
        webkit_policy_decision_use(decision);
    }
}

void decide_navigation(WindowState& w, WebKitNavigationPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* plain = WEBKIT_POLICY_DECISION(decision);
    // A web address of a frame not yet known is decided when its answer
    // arrives: a frame loads in place whatever its origin, the top frame
    // only where the rule lets it.
    bool later = !engine::is_top_frame(action) && is_web(address);
    if (!later && w.config.navigation && !w.config.navigation(address, w.committed)) {
        webkit_policy_decision_ignore(plain);
        return;
    }
    w.pending = address;
    use(w, plain, address);
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

void decide_response(WindowState& w, WebKitResponsePolicyDecision* decision) {
    auto* plain = WEBKIT_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        // A frame shows what it can; a frame that starts a download on its
        // own (an advert, for one) does not fill the user's folder.
        if (webkit_response_policy_decision_is_mime_type_supported(decision)) webkit_policy_decision_use(plain);
        else webkit_policy_decision_ignore(plain);
        return;
    }
    std::string address = webkit_uri_response_get_uri(response);
    // The top frame's answer: the first moment its page is known to be the
    // top frame's for a navigation decided late. Nothing of a refused page
    // renders.
    if (is_web(address) && w.config.navigation && !w.config.navigation(address, w.committed)) {
        webkit_policy_decision_ignore(plain);
        return;
    }
    if (is_attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(decision))
        webkit_policy_decision_download(plain);
    else
        webkit_policy_decision_use(plain);
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decide_navigation(*w, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The app has one window: requests for others are dropped.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decide_response(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        return TRUE;
    default:
        return FALSE;
    }
}

// Failures that are no trouble with the server: a load stopped for another,
// one the navigation rule refused, an answer that became a download.
bool is_network_failure(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR &&
           error->domain != WEBKIT_PLUGIN_ERROR;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failed, GError* error, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (!failed || !error || !is_network_failure(error) || !w->config.load_failed) return FALSE;
    return w->config.load_failed(failed, w->committed) ? TRUE : FALSE;
}

void paint_background_for(WindowState& w, const std::string& committed);

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        w->listens.clear();
        const char* uri = webkit_web_view_get_uri(view);
        w->committed = uri ? uri : "";
        paint_background_for(*w, w->committed);
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::string address;
    if (event == WEBKIT_LOAD_STARTED && !w->pending.empty()) address = w->pending;
    else if (const char* uri = webkit_web_view_get_uri(view)) address = uri;
    w->pending.clear();
    if (w->config.page_load) w->config.page_load(address, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
}

// Whether the window's position means anything: on Wayland it is the
// compositor's alone, and a position kept by an X11 session stays as it was.
bool placed(WindowState& w) { return places_windows(gtk_widget_get_display(w.window)); }

// The window's geometry now, in physical pixels; at 0, 0 where the display
// server keeps the position to itself.
Geometry current_geometry(WindowState& w) {
    GtkWindow* win = GTK_WINDOW(w.window);
    int scale = gtk_widget_get_scale_factor(w.window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    if (placed(w)) gtk_window_get_position(win, &x, &y);
    Geometry g;
    g.width = std::uint32_t(std::max(width, 0) * scale);
    g.height = std::uint32_t(std::max(height, 0) * scale);
    g.x = g.prev_x = x * scale;
    g.y = g.prev_y = y * scale;
    g.maximized = gtk_window_is_maximized(win);
    g.visible = gtk_widget_get_visible(w.window);
    g.decorated = gtk_window_get_decorated(win);
    g.fullscreen = (w.shown & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return g;
}

// Whether the window shows the size it goes back to: not minimized, and not
// the monitor's, which maximized and fullscreen windows take.
bool own_size(const WindowState& w, const Geometry& now) {
    return !now.maximized && !now.fullscreen && !(w.shown & GDK_WINDOW_STATE_ICONIFIED);
}

// Brings the entry up to date as an exit would keep it: the size and place
// only of a window that shows its own size.
void refresh_entry(WindowState& w, Geometry& entry) {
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

void refresh_window(WindowState& w) {
    auto* states = w.app.find<WindowStates>();
    if (!states) return;
    std::lock_guard lock(states->mu);
    auto it = states->store.find(w.config.label);
    if (it != states->store.end()) refresh_entry(w, it->second);
}

// Whether the saved rectangle overlaps a connected monitor; one that only
// touches a monitor's edge would leave the window out of sight.
bool on_some_monitor(GtkWidget* window, const Geometry& g, int scale) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkRectangle saved{g.x / scale, g.y / scale, int(g.width) / scale, int(g.height) / scale};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (gdk_rectangle_intersect(&saved, &area, nullptr)) return true;
    }
    return false;
}

// The saved inner size in the window's own units, at most the area all
// monitors cover together; nothing when no monitor is known. A larger size
// was never the user's (a file from another machine, or made by hand): on
// X11 GDK cuts such a window to 32767 pixels a side, while on Wayland GTK
// tries to draw it in one buffer and the app dies.
std::optional<std::pair<int, int>> fitted_size(GtkWidget* window, const Geometry& g, int scale) {
    GdkDisplay* display = gtk_widget_get_display(window);
    std::optional<GdkRectangle> all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (all) gdk_rectangle_union(&*all, &area, &*all);
        else all = area;
    }
    if (!all) return std::nullopt;
    auto fit = [scale](std::uint32_t saved, int most) {
        return int(std::min<std::uint32_t>(saved / std::uint32_t(scale), std::uint32_t(std::max(most, 1))));
    };
    return std::pair{fit(g.width, all->width), fit(g.height, all->height)};
}

// Applies the saved geometry to a window not yet shown, then shows it. A
// window without a saved entry gets its present one recorded.
void restore_and_show(WindowState& w) {
    auto* states = w.app.find<WindowStates>();
    GtkWindow* win = GTK_WINDOW(w.window);
    if (states) {
        std::lock_guard restoring(states->restoring);
        std::optional<Geometry> saved;
        {
            std::lock_guard lock(states->mu);
            auto it = states->store.find(w.config.label);
            if (it != states->store.end() && !it->second.is_default()) saved = it->second;
            else states->store[w.config.label] = current_geometry(w);
        }
        if (saved) {
            const Geometry& g = *saved;
            int scale = std::max(gtk_widget_get_scale_factor(w.window), 1);
            gtk_window_set_decorated(win, g.decorated);
            if (placed(w) && on_some_monitor(w.window, g, scale)) {
                // A maximized or fullscreen window goes back to its place from before.
                if (g.maximized || g.fullscreen) gtk_window_move(win, g.prev_x / scale, g.prev_y / scale);
                else gtk_window_move(win, g.x / scale, g.y / scale);
            }
            if (auto size = fitted_size(w.window, g, scale); size && size->first > 0 && size->second > 0)
                gtk_window_resize(win, size->first, size->second);
            if (g.maximized) gtk_window_maximize(win);
            if (g.fullscreen) gtk_window_fullscreen(win);
        }
    }
    gtk_widget_show_all(w.window);
    gtk_window_present(win);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    auto* states = w->app.find<WindowStates>();
    if (!states) return FALSE;
    std::unique_lock restoring(states->restoring, std::try_to_lock);
    if (!restoring) return FALSE;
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
    static_cast<WindowState*>(data)->shown = event->new_window_state;
    return FALSE;
}

void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = std::chrono::steady_clock::now();
    while (!w->crash_reloads.empty() && now - w->crash_reloads.front() > CRASH_PERIOD) w->crash_reloads.pop_front();
    if (w->crash_reloads.size() < MAX_CRASH_RELOADS) {
        // A blank window would leave the user no way back: load the page again.
        w->crash_reloads.push_back(now);
        webkit_web_view_reload(view);
        return;
    }
    // The crash address itself crashing is left as it is: loading it again
    // would be the same loop.
    const char* uri = webkit_web_view_get_uri(view);
    if (!w->config.crash_address.empty() && (!uri || w->config.crash_address != uri))
        webkit_web_view_load_uri(view, w->config.crash_address.c_str());
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    refresh_window(*w);
    return w->keep_on_close && w->keep_on_close() ? TRUE : FALSE;
}

// One download from its start to its end. Lives on the download object.
struct DownloadJob {
    App app;
    std::string label;
    std::string name;
    std::string partial;
    std::string error;
};

void report_download(DownloadJob& job, DownloadEnd end) {
    WindowState* w = windows_of(job.app).find(job.label);
    if (w && w->config.download_ended) w->config.download_ended(end);
}

gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    job->name = safe_file_name(suggested ? suggested : "");
    auto partial = reserve_partial(download_folder(), job->name);
    if (!partial) {
        job->error = partial.error();
        webkit_download_cancel(download);
        return TRUE;
    }
    job->partial = partial.value();
    // The partial file is ours, made empty to hold its name.
    webkit_download_set_allow_overwrite(download, TRUE);
    engine::set_download_destination(download, job->partial.c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    if (job->error.empty()) job->error = error && error->message ? error->message : "the download failed";
}

// Failed downloads end here too, after "failed".
void on_download_finished(WebKitDownload*, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    if (job->error.empty() && !job->partial.empty()) {
        auto saved = finish_partial(job->partial, download_folder(), job->name);
        if (saved) {
            job->partial.clear();
            report_download(*job, {.name = saved.value().substr(saved.value().rfind('/') + 1), .path = saved.value(), .error = {}});
            return;
        }
        job->error = saved.error();
    }
    // Half a file is no file: what arrived goes.
    if (!job->partial.empty()) unlink(job->partial.c_str());
    job->partial.clear();
    report_download(*job, {.name = job->name, .path = {}, .error = job->error.empty() ? "the download failed" : job->error});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto* app = static_cast<const App*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::string label;
    for (const auto& [l, w] : windows_of(*app).registry)
        if (w->view == view) label = l;
    if (label.empty()) {
        webkit_download_cancel(download);
        return;
    }
    auto* job = new DownloadJob{.app = *app, .label = label, .name = {}, .partial = {}, .error = {}};
    g_object_set_data_full(G_OBJECT(download), "shell-download", job,
                           [](gpointer p) { delete static_cast<DownloadJob*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
}

// A page's request waiting for the application's answer; refused if the
// answer never comes.
struct PendingRequest {
    explicit PendingRequest(WebKitPermissionRequest* r) : request(Obj<WebKitPermissionRequest>::ref(r)) {}
    ~PendingRequest() {
        if (request) webkit_permission_request_deny(request.get());
    }
    Obj<WebKitPermissionRequest> request;
};

std::vector<Device> devices_of(WebKitPermissionRequest* request) {
    std::vector<Device> devices;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) devices.push_back(Device::Location);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            devices.push_back(Device::Screen);
        } else {
            if (webkit_user_media_permission_is_for_audio_device(media)) devices.push_back(Device::Microphone);
            if (webkit_user_media_permission_is_for_video_device(media)) devices.push_back(Device::Camera);
        }
    }
    return devices;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    std::vector<Device> devices = devices_of(request);
    // Anything else (the page's own notifications among them) keeps the
    // engine's answer: no.
    if (devices.empty() || !w->config.devices) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    auto pending = std::make_shared<PendingRequest>(request);
    w->config.devices({.address = uri ? uri : "", .devices = std::move(devices)}, [pending](bool allowed) {
        on_main([pending, allowed] {
            if (!pending->request) return;
            if (allowed) webkit_permission_request_allow(pending->request.get());
            else webkit_permission_request_deny(pending->request.get());
            pending->request.reset();
        });
    });
    return TRUE;
}

// The window and the view take the application's colour before anything
// paints; a page of the web gets the engine's white, which pages that set no
// background of their own expect.
void paint_background(WindowState& w) {
    GdkRGBA colour;
    if (w.config.background.empty() || !gdk_rgba_parse(&colour, w.config.background.c_str())) return;
    webkit_web_view_set_background_color(w.view, &colour);
    Obj<GtkCssProvider> css = Obj<GtkCssProvider>::adopt(gtk_css_provider_new());
    std::string rule = "window { background-color: " + w.config.background + "; }";
    if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void paint_background_for(WindowState& w, const std::string& committed) {
    GdkRGBA colour;
    if (w.config.background.empty() || !gdk_rgba_parse(&colour, w.config.background.c_str())) return;
    auto page = url::parse(committed);
    if (!page || !is_asset_origin(*page)) colour = GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(w.view, &colour);
}

// page_api.js with the window's token and the channel's name filled in.
std::string page_api_script(std::string_view token) {
    std::string api(PAGE_API_SCRIPT);
    const std::pair<std::string_view, std::string_view> marks[] = {{"@TOKEN@", token},
                                                                   {"@CHANNEL@", page_channel::GLOBAL}};
    for (const auto& [mark, value] : marks)
        for (auto at = api.find(mark); at != std::string::npos; at = api.find(mark, at + value.size()))
            api.replace(at, mark.size(), value);
    return api;
}

}  // namespace

Status create_window(const App& app, WindowConfig config) {
    GtkWindows& windows = windows_of(app);
    if (windows.find(config.label)) return fail("a window labelled " + config.label + " exists already");

    auto state = std::unique_ptr<WindowState>(new WindowState(app));
    WindowState* w = state.get();
    w->config = std::move(config);
    w->token = random_token();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string api = page_api_script(w->token);
    for (const std::string* source : {&api, &w->config.page_script}) {
        if (source->empty()) continue;
        WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    keep_timers_running(settings);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Calls: the engine asks before a page gets a camera, a microphone or the
    // screen, and the window passes the question on.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app),
                                           "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), w);
    g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_page_message), w);
    // window.open without a page script of the app's own ends here.
    g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }), nullptr);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_crash), w);
    // print() of any frame, with or without a user's gesture, ends here;
    // only the top frame's reaches the dialog, through the page API.
    g_signal_connect(w->view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                         return TRUE;
                     }), nullptr);
    g_signal_connect(w->view, "show-notification",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNotification*, gpointer) -> gboolean { return TRUE; }), nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), w->config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), w->config.width, w->config.height);
    if (w->config.min_width > 0 || w->config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = w->config.min_width;
        hints.min_height = w->config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), add_conventions(app, GTK_WINDOW(w->window), w->view, w->config));
    paint_background(*w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<WindowState*>(data);
                         App app = w->app;
                         auto& registry = windows_of(app).registry;
                         registry.erase(w->config.label);
                         if (registry.empty()) request_idle_exit(app);
                     }), w);

    windows.registry.emplace(w->config.label, std::move(state));
    webkit_web_view_load_uri(w->view, w->config.address.c_str());
    restore_and_show(*w);
    return {};
}

void refresh_window_states(const App& app) {
    if (!app.core().windows) return;
    for (auto& [label, w] : windows_of(app).registry) refresh_window(*w);
}

void on_close_request(const App& app, std::string_view label, std::function<bool()> keep) {
    if (WindowState* w = windows_of(app).find(label)) w->keep_on_close = std::move(keep);
}

void ask(const App& app, std::string_view label, const Question& question,
         std::function<void(std::optional<bool>)> answer) {
    WindowState* w = windows_of(app).find(label);
    if (!w) {
        answer(std::nullopt);
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    if (!question.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.no.c_str(), GTK_RESPONSE_REJECT, question.yes.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // An Enter meant for the page must not say yes.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    using Answer = std::function<void(std::optional<bool>)>;
    auto* held = new Answer(std::move(answer));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* fn = static_cast<Answer*>(data);
                              std::optional<bool> said;
                              if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
                                  said = response == GTK_RESPONSE_ACCEPT;
                              if (*fn) std::exchange(*fn, nullptr)(said);
                              gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, [](gpointer data, GClosure*) {
                              auto* fn = static_cast<Answer*>(data);
                              if (*fn) (*fn)(std::nullopt);
                              delete fn;
                          }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void set_default_icon(const Settings& settings) {
    GList* icons = nullptr;
    for (const std::string& resource : settings.icon_resources)
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr))
            icons = g_list_append(icons, pixbuf);
    if (icons) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
        return;
    }
    const Icon& icon = settings.icon;
    if (icon.rgba.empty()) return;
    Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    Obj<GdkPixbuf> pixbuf = Obj<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace shell
