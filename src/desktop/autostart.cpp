#include "desktop/autostart.hpp"

#include "desktop/deep_links.hpp"
#include "shell/files.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace desktop {

namespace {

constexpr const char* GROUP = "Desktop Entry";
constexpr const char* FOLDER = "/autostart/";
constexpr const char* SUFFIX = ".desktop";
// The handler entry's Exec value ends in the URL field code; the login
// start takes the option in its place.
constexpr std::string_view URL_FIELD = " %u";

}  // namespace

bool starts_hidden(const std::vector<std::string>& argv) { return argv.size() == 2 && argv[1] == HIDDEN_OPTION; }

std::optional<std::string> autostart_path(const AutostartApp& app) {
    auto config = shell::config_home();
    if (!config || app.package.empty()) return std::nullopt;
    return *config + FOLDER + app.package + SUFFIX;
}

std::string autostart_entry(const AutostartApp& app, std::string_view program_path) {
    // Quoted and escaped as the scheme's handler entry is.
    std::string exec = handler_entry::exec_value(program_path);
    if (exec.ends_with(URL_FIELD)) exec.resize(exec.size() - URL_FIELD.size());
    exec += " ";
    exec += HIDDEN_OPTION;
    // GKeyFile escapes each value as a desktop entry wants it.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    GKeyFile* f = file.get();
    g_key_file_set_string(f, GROUP, "Type", "Application");
    g_key_file_set_string(f, GROUP, "Name", app.name.empty() ? app.package.c_str() : app.name.c_str());
    g_key_file_set_string(f, GROUP, "Exec", exec.c_str());
    g_key_file_set_string(f, GROUP, "Icon", app.package.c_str());
    g_key_file_set_string(f, GROUP, "Terminal", "false");
    g_key_file_set_string(f, GROUP, "X-GNOME-Autostart-enabled", "true");
    gsize size = 0;
    shell::GStr data(g_key_file_to_data(f, &size, nullptr));
    return std::string(data.get(), size);
}

bool starts_at_login(const AutostartApp& app) {
    auto path = autostart_path(app);
    return path && g_file_test(path->c_str(), G_FILE_TEST_EXISTS);
}

shell::Status start_at_login(const AutostartApp& app, bool on) {
    auto path = autostart_path(app);
    if (!path) return shell::fail("there is no folder to keep the login start in");
    if (!on) {
        if (g_unlink(path->c_str()) != 0 && errno != ENOENT) return shell::fail(std::strerror(errno));
        return {};
    }
    std::string program = shell::executable_path();
    if (program.empty()) return shell::fail("the program's own path is unknown");
    // From an AppImage the session must start the image, not the program
    // inside its mount, which is gone once the image ends.
    const char* image = std::getenv("APPIMAGE");
    std::string folder = path->substr(0, path->rfind('/'));
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return shell::fail(std::strerror(errno));
    return shell::write_file_atomic(*path, autostart_entry(app, image && *image ? image : program));
}

}  // namespace desktop
