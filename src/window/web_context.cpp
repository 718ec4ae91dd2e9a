// The engine's side of the app's windows: the one web context they share,
// with its data, the sandbox, the page extension and the asset scheme, and
// the settings each view starts with.
#include "desktop/languages.hpp"
#include "page/asset_origin.hpp"
#include "page/assets.hpp"
#include "shell/files.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"
#include "window/window_record.hpp"

#include <libsoup/soup.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

namespace {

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

// A page extension is a module of a few hundred kilobytes; a file past this
// in its folder is not ours to copy.
constexpr std::size_t MAX_EXTENSION_BYTES = 16 * 1024 * 1024;
constexpr std::string_view PINNED_PREFIX = "page-extension-";

// Copies of runs that have ended (their process gone) go.
void clear_ended_copies(const std::string& base) {
    GDir* dir = g_dir_open(base.c_str(), 0, nullptr);
    if (!dir) return;
    while (const char* name = g_dir_read_name(dir)) {
        std::string_view entry(name);
        if (!entry.starts_with(PINNED_PREFIX)) continue;
        char* end = nullptr;
        long pid = std::strtol(name + PINNED_PREFIX.size(), &end, 10);
        if (pid <= 0 || *end || pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(base + "/" + name, ignored);
    }
    g_dir_close(dir);
}

// The folder new web processes load the page extension from. The one beside
// the program holds the installed extension, which a package upgrade beneath
// the running app replaces: web processes started after it (a new page's, a
// crash's) would load an extension of another version than the window's.
// So the app loads a copy, made at its first window, in a folder of its own
// in the user's runtime folder, named after the process (a restart after an
// update, the same process, copies the new one over it). The installed
// folder itself where no copy can be made or run.
std::string pinned_extension_folder(const std::string& installed, const std::string& identifier) {
    const std::string base = std::string(g_get_user_runtime_dir()) + "/" + identifier;
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0) return installed;
    struct statvfs fs {};
    if (statvfs(base.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC)) return installed;
    clear_ended_copies(base);
    const std::string mine = base + "/" + std::string(PINNED_PREFIX) + std::to_string(getpid());
    if (g_mkdir_with_parents(mine.c_str(), 0700) != 0) return installed;
    GDir* dir = g_dir_open(installed.c_str(), 0, nullptr);
    if (!dir) return installed;
    bool copied = true;
    while (const char* name = g_dir_read_name(dir)) {
        auto bytes = read_small_file(installed + "/" + name, MAX_EXTENSION_BYTES);
        // Remade at every start: nothing of it need outlive a crash.
        if (!bytes || !write_file_atomic(mine + "/" + name, *bytes, Durability::Scratch)) copied = false;
    }
    g_dir_close(dir);
    return copied ? mine : installed;
}

// Every web process loads the page extension from its folder, before any
// page; WebKit mounts that folder read-only into the web process's sandbox
// itself. Without it no page can reach the app.
void use_page_extension(WebKitWebContext* context, const Settings& settings) {
    std::string folder = beside_program(settings.page_extension_dir);
    if (settings.page_extension_dir.empty() || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        std::fprintf(stderr, "%s: the page extension folder %s is missing: pages cannot reach the app\n",
                     settings.identity.product_name.c_str(), folder.c_str());
        return;
    }
    std::string pinned = pinned_extension_folder(folder, settings.identity.identifier);
    webkit_web_context_set_web_extensions_directory(context, pinned.c_str());
}

}  // namespace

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

void use_proxies(const App& app, const Proxies& proxies) {
    WebKitWebContext* context = windows_of(app).context;
    if (!context) return;
    std::vector<const gchar*> ignore;
    for (const std::string& host : proxies.ignore) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    const std::string& fallback = proxies.all;
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(fallback.empty() ? nullptr : fallback.c_str(), ignore.data());
    if (!proxies.http.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", proxies.http.c_str());
    if (!proxies.https.empty())
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxies.https.c_str());
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

// Text fields are checked in the user's languages, with suggestions in their
// context menu; a language without an installed dictionary is passed over by
// the engine. The dictionaries load when the user first types into a page:
// a start does not wait for them, and a window nobody types into does not
// hold them.
void check_spelling(const App& app) {
    AppWindows& windows = windows_of(app);
    if (!windows.context || std::exchange(windows.spelling, true)) return;
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) languages.emplace_back(*name);
    std::vector<std::string> spelling = desktop::spelling_languages(languages);
    std::vector<const gchar*> spelling_names;
    for (const std::string& l : spelling) spelling_names.push_back(l.c_str());
    spelling_names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(windows.context, spelling_names.data());
    webkit_web_context_set_spell_checking_enabled(windows.context, TRUE);
}

}  // namespace shell
