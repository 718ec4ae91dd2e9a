#include "desktop/deep_links.hpp"

#include "shell/files.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"
#include "shell/windows.hpp"
#include "url/url.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace desktop {

using shell::App;
using shell::GErr;
using shell::GStr;
using shell::Plugin;
using shell::Status;
using shell::data_home;
using shell::executable_path;
using shell::fail;
using shell::write_file_atomic;
using shell::valid_utf8;

namespace {

constexpr const char* ENTRY_GROUP = "Desktop Entry";
constexpr const char* MIME_KEY = "MimeType";
constexpr const char* EXEC_KEY = "Exec";
constexpr std::string_view ENTRY_SUFFIX = "-handler.desktop";
constexpr std::string_view MIME_PREFIX = "x-scheme-handler/";
constexpr const char* MIME_CACHE_PROGRAM = "update-desktop-database";
constexpr const char* DEFAULTS_PROGRAM = "xdg-mime";
// A handler entry is a few hundred bytes; anything far larger is not one we
// wrote, and is not read into memory whole.
constexpr std::streamsize MAX_ENTRY_BYTES = 256 * 1024;

// A value as a desktop entry's string escapes it.
std::string escape_value(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case ' ': out += i == 0 ? "\\s" : " "; break;
        default: out += c;
        }
    }
    return out;
}

// Runs the desktop's two programs one after the other without holding up
// the loop; only their starting matters, and only for the first.
void run_next(std::vector<std::vector<std::string>> commands) {
    if (commands.empty()) return;
    std::vector<std::string> command = std::move(commands.front());
    commands.erase(commands.begin());
    std::vector<const char*> args;
    for (const auto& a : command) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    auto* proc = g_subprocess_newv(args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                   &error);
    GErr failed(error);
    if (!proc) return;
    g_subprocess_wait_async(
        proc, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::vector<std::vector<std::string>>> rest(
                static_cast<std::vector<std::vector<std::string>>*>(data));
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            g_object_unref(source);
            run_next(std::move(*rest));
        },
        new std::vector<std::vector<std::string>>(std::move(commands)));
}

}  // namespace

std::optional<std::string> command_line_link(const std::vector<std::string>& schemes,
                                             const std::vector<std::string>& argv) {
    if (schemes.empty() || argv.size() != 2) return std::nullopt;
    auto link = url::parse(valid_utf8(argv[1]));
    if (!link) return std::nullopt;
    for (const auto& s : schemes)
        if (link->scheme() == s) return link->href();
    return std::nullopt;
}

void DeepLinks::accept(const App& app, const std::vector<std::string>& argv) {
    auto link = command_line_link(schemes_, argv);
    if (!link) return;
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mu_);
        current_ = {*link};
        handlers = handlers_;
    }
    nlohmann::ordered_json links = nlohmann::ordered_json::array({*link});
    std::string payload = links.dump();
    for (const auto& h : handlers) h(payload);
    for (const auto& label : app.windows().labels()) (void)app.windows().emit(label, std::string(LINK_EVENT), links);
}

std::vector<std::string> DeepLinks::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

void DeepLinks::listen(Handler handler) {
    std::lock_guard lock(mu_);
    handlers_.push_back(std::move(handler));
}

Plugin deep_links_plugin() {
    return {.name = "deep links",
            .setup = [](const App& app) -> Status {
                auto links = std::make_shared<DeepLinks>(app.settings().deep_link_schemes);
                app.manage(links);
                // Nobody listens yet: the app finds this link among the current ones.
                links->accept(app, app.core().argv);
                return {};
            },
            .exit = nullptr};
}

namespace handler_entry {

std::string exec_value(std::string_view program_path) {
    std::string path = valid_utf8(program_path);
    // Only a path that needs quotes gets them: the simplest openers take the
    // Exec value's first word as the program, quotes and all, and fail on it.
    bool quote = path.empty() || path.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (char c : path) {
        // Inside quotes these four are taken literally only when escaped.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        // A "%" would read as a field code, quoted or not.
        if (c == '%') out += '%';
        out += c;
    }
    return out + (quote ? "\" %u" : " %u");
}

std::string create(std::string_view name, std::string_view exec, std::string_view mime_type) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + escape_value(name) + "\n"
           "Exec=" + escape_value(exec) + "\n"
           "Terminal=false\n"
           "MimeType=" + escape_value(mime_type) + "\n"
           "NoDisplay=true\n";
}

std::optional<std::string> update(std::string_view existing, std::string_view exec, std::string_view mime_type,
                                  bool& readable) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    readable = g_key_file_load_from_data(file.get(), existing.data(), existing.size(),
                                         GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                         nullptr);
    if (!readable || !g_key_file_has_group(file.get(), ENTRY_GROUP)) return std::nullopt;
    GKeyFile* f = file.get();
    bool changed = false;

    GStr mime_old(g_key_file_get_value(f, ENTRY_GROUP, MIME_KEY, nullptr));
    std::string old = mime_old ? mime_old.get() : "";
    bool listed = false;
    for (size_t start = 0; start <= old.size();) {
        size_t end = old.find(';', start);
        if (end == std::string::npos) end = old.size();
        if (std::string_view(old).substr(start, end - start) == mime_type) listed = true;
        start = end + 1;
    }
    std::string mime_new = listed ? old : std::string(mime_type) + ";" + old;
    changed |= !listed;

    GStr exec_old(g_key_file_get_string(f, ENTRY_GROUP, EXEC_KEY, nullptr));
    changed |= !exec_old || exec != exec_old.get();
    if (!changed) return std::nullopt;

    // Taken out and put back, the two keys end up last in their group.
    g_key_file_remove_key(f, ENTRY_GROUP, MIME_KEY, nullptr);
    g_key_file_remove_key(f, ENTRY_GROUP, EXEC_KEY, nullptr);
    g_key_file_set_value(f, ENTRY_GROUP, MIME_KEY, mime_new.c_str());
    g_key_file_set_string(f, ENTRY_GROUP, EXEC_KEY, std::string(exec).c_str());
    gsize size = 0;
    GStr data(g_key_file_to_data(f, &size, nullptr));
    return std::string(data.get(), size);
}

}  // namespace handler_entry

Status register_scheme(const App& app, const std::string& scheme) {
    std::string program = executable_path();
    if (program.empty()) return fail("the program's own path is unknown");
    // From an AppImage the desktop must start the image, not the program
    // inside its mount, which is gone once the image ends.
    const char* image = std::getenv("APPIMAGE");
    std::string exec = handler_entry::exec_value(image && *image ? image : program);
    std::string file_name = program.substr(program.rfind('/') + 1) + std::string(ENTRY_SUFFIX);

    auto data = data_home();
    if (!data) return fail("there is no data folder");
    std::string folder = *data + "/applications";
    if (g_mkdir_with_parents(folder.c_str(), 0777) != 0) return fail(std::strerror(errno));
    std::string mime = std::string(MIME_PREFIX) + scheme;
    std::string path = folder + "/" + file_name;

    std::optional<std::string> write;
    bool readable = false;
    if (auto text = shell::read_small_file(path, size_t(MAX_ENTRY_BYTES)))
        write = handler_entry::update(*text, exec, mime, readable);
    if (!readable) {
        const std::string& product = app.settings().identity.product_name;
        write = handler_entry::create(product.empty() ? file_name : product, exec, mime);
    }
    if (write)
        if (Status s = write_file_atomic(path, *write); !s) return s;

    std::vector<std::vector<std::string>> commands = {{MIME_CACHE_PROGRAM, folder},
                                                      {DEFAULTS_PROGRAM, "default", file_name, mime}};
    // Only the first program's start can still be reported; the second
    // starts once the first has ended, and a failure there goes unseen.
    GStr found(g_find_program_in_path(MIME_CACHE_PROGRAM));
    if (!found) return fail(std::string(MIME_CACHE_PROGRAM) + " is not installed");
    run_next(std::move(commands));
    return {};
}

}  // namespace desktop
