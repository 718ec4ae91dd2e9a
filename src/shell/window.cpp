#include "shell/window.hpp"

#include "page_api_js.hpp"
#include "shell/asset_origin.hpp"
#include "shell/assets.hpp"
#include "shell/conventions.hpp"
#include "shell/gobject.hpp"
#include "shell/invoke.hpp"
#include "shell/loop.hpp"
#include "shell/window_state.hpp"
#include "shell/windows.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

namespace shell {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* CHANNEL = "__shell__";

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
    std::function<bool()> keep_on_close;
    // The window's states as the window system last told them.
    GdkWindowState shown = GdkWindowState(0);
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

void send_event(WindowState& w, const std::string& event, const Json& payload) {
    auto it = w.listens.find(event);
    if (it == w.listens.end() || it->second.empty()) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "secret", "s", w.token.c_str());
    g_variant_dict_insert(&args, "event", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload.dump().c_str());
    // The payload travels as an argument, never as script text.
    webkit_web_view_call_async_javascript_function(w.view, "return __SHELL__.__dispatch(secret, event, payload);",
                                                   -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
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

struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    Obj<JSCContext> ctx;
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    auto target = std::make_shared<ReplyTarget>(ReplyTarget{webkit_script_message_reply_ref(reply), Obj<JSCContext>::ref(ctx)});
    return Reply([target](Result<Json> r) {
        on_main([target, r = std::move(r)] {
            Json out = r.ok() ? Json{{"ok", r.value()}} : Json{{"error", r.error()}};
            Obj<JSCValue> value = Obj<JSCValue>::adopt(jsc_value_new_string(target->ctx.get(), out.dump().c_str()));
            webkit_script_message_reply_return_value(target->reply, value.get());
            webkit_script_message_reply_unref(target->reply);
            target->reply = nullptr;
        });
    });
}

std::string string_member(JSCValue* obj, const char* name) {
    Obj<JSCValue> v = Obj<JSCValue>::adopt(jsc_value_object_get_property(obj, name));
    if (!v || !jsc_value_is_string(v.get())) return {};
    GStr s(jsc_value_to_string(v.get()));
    return s ? std::string(s.get()) : std::string();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    Reply reply = make_reply(raw_reply, jsc_value_get_context(message));
    if (!jsc_value_is_object(message) || string_member(message, "token") != w->token) {
        reply(fail("the page API is open to a window's top frame only"));
        return TRUE;
    }
    std::string kind = string_member(message, "kind");
    const char* uri = webkit_web_view_get_uri(w->view);
    auto page = uri ? url::parse(uri) : std::nullopt;

    if (kind == "invoke") {
        Json args = Json::object();
        if (Obj<JSCValue> a = Obj<JSCValue>::adopt(jsc_value_object_get_property(message, "args"));
            a && !jsc_value_is_undefined(a.get()) && !jsc_value_is_null(a.get())) {
            GStr text(jsc_value_to_json(a.get(), 0));
            args = text ? Json::parse(text.get(), nullptr, false) : Json();
            if (!args.is_object()) {
                reply(fail("the arguments of a command must be an object"));
                return TRUE;
            }
        }
        std::string label = w->config.label;
        Invocation inv{
            .app = w->app,
            .window = label,
            .command = string_member(message, "command"),
            .args = std::move(args),
            .page_address = [app = w->app, label] { return app.windows().address(label); },
            .reply = reply,
        };
        const auto& handler = w->app.core().commands;
        if (!handler || !handler(inv)) reply(fail(unknown_command(inv.command)));
        return TRUE;
    }

    if (kind == "listen" || kind == "unlisten") {
        std::string event = string_member(message, "event");
        auto right = kind == "listen" ? RIGHT_LISTEN : RIGHT_UNLISTEN;
        if (!page || !w->app.permissions().allows(w->config.label, *page, right, is_asset_origin(*page))) {
            reply(fail(std::string(kind == "listen" ? "listening for " : "ending a listen for ") + event +
                       " is not allowed on this page"));
            return TRUE;
        }
        if (kind == "listen") {
            std::int64_t id = w->next_listener++;
            w->listens[event].insert(id);
            reply(Json(id));
        } else {
            Obj<JSCValue> idv = Obj<JSCValue>::adopt(jsc_value_object_get_property(message, "id"));
            if (idv && jsc_value_is_number(idv.get())) w->listens[event].erase(std::int64_t(jsc_value_to_double(idv.get())));
            reply(Json(nullptr));
        }
        return TRUE;
    }
    reply(fail("the page API does not know " + kind));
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

// One web context for the app: its data and cache folders, the sandbox, and
// the asset scheme.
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
    std::string scheme(ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, new App(app),
                                           [](gpointer p) { delete static_cast<App*>(p); });
    // By default any page may frame, load from or navigate to a custom
    // scheme. Display-isolated: only the app itself opens its own pages.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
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

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (w->config.navigation && !w->config.navigation(address)) {
            webkit_policy_decision_ignore(decision);
        } else {
            w->pending = address;
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The app has one window: requests for others are dropped.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w->listens.clear();
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::string address;
    if (event == WEBKIT_LOAD_STARTED && !w->pending.empty()) address = w->pending;
    else if (const char* uri = webkit_web_view_get_uri(view)) address = uri;
    w->pending.clear();
    if (w->config.page_load) w->config.page_load(address, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
}

// The window's geometry now, in physical pixels.
Geometry current_geometry(WindowState& w) {
    GtkWindow* win = GTK_WINDOW(w.window);
    int scale = gtk_widget_get_scale_factor(w.window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(win, &width, &height);
    gtk_window_get_position(win, &x, &y);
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

// Brings the entry up to date as an exit would keep it: the size and place
// only of a window that is neither maximized nor minimized.
void refresh_entry(WindowState& w, Geometry& entry) {
    Geometry now = current_geometry(w);
    bool normal = !now.maximized && !(w.shown & GDK_WINDOW_STATE_ICONIFIED);
    entry.maximized = now.maximized;
    entry.visible = now.visible;
    entry.decorated = now.decorated;
    entry.fullscreen = now.fullscreen;
    if (normal && now.width > 0 && now.height > 0) {
        entry.width = now.width;
        entry.height = now.height;
    }
    if (normal) {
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
            if (on_some_monitor(w.window, g, scale)) {
                if (g.maximized) gtk_window_move(win, g.prev_x / scale, g.prev_y / scale);
                else gtk_window_move(win, g.x / scale, g.y / scale);
            }
            if (g.width > 0 && g.height > 0) gtk_window_resize(win, int(g.width) / scale, int(g.height) / scale);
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
    if (!now.maximized && !minimized) {
        entry.width = now.width;
        entry.height = now.height;
    }
    if (!minimized && (now.x != entry.x || now.y != entry.y)) {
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    refresh_window(*w);
    return w->keep_on_close && w->keep_on_close() ? TRUE : FALSE;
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
    std::string api(PAGE_API_SCRIPT);
    api.replace(api.find("@TOKEN@"), 7, w->token);
    for (const std::string* source : {&api, &w->config.page_script}) {
        if (source->empty()) continue;
        WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + CHANNEL;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), w);

    WebKitSettings* settings = webkit_settings_new();
    keep_timers_running(settings);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app),
                                           "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load), w);
    // window.open without a page script of the app's own ends here.
    g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }), nullptr);
    // A crashed or killed web process would leave a blank window with no way
    // back for the user; load the page again.
    g_signal_connect(w->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                         if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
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
