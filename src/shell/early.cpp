#include "shell/early.hpp"

#include "shell/gobject.hpp"
#include "shell/paths.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace shell {

namespace {

constexpr int LOAD_FAILED = 101;
constexpr const char* MODULE_MISSING = "the window module is missing";

// The bus says these when the name's owner is leaving or gone: the call
// reached no live instance, so this start may still become the first.
constexpr const char* OWNER_GONE[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.NoReply",
};

}  // namespace

std::optional<BusNames> single_instance_names(std::string_view identifier) {
    BusNames n;
    n.name = std::string(identifier) + std::string(SINGLE_INSTANCE_SUFFIX);
    n.path = "/";
    for (char c : n.name) n.path += c == '.' ? '/' : c == '-' ? '_' : c;
    if (!g_dbus_is_name(n.name.c_str()) || g_dbus_is_unique_name(n.name.c_str()) ||
        !g_variant_is_object_path(n.path.c_str()))
        return std::nullopt;
    return n;
}

std::string valid_utf8(std::string_view bytes) {
    GStr valid(g_utf8_make_valid(bytes.data(), gssize(bytes.size())));
    return valid ? std::string(valid.get()) : std::string();
}

std::string handoff_cwd() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "";
    return valid_utf8(buf);
}

Status check_appimage() {
    if (!g_getenv("APPIMAGE") && !g_getenv("APPDIR")) return {};
    std::string path = executable_path();
    std::string mount = std::string(g_get_tmp_dir()) + "/.mount_";
    if (path.starts_with(mount)) return {};
    return fail("`APPDIR` or `APPIMAGE` environment variable found but this application was not detected as an "
                "AppImage; this might be a security issue.");
}

Sent execute(GDBusConnection* bus, const BusNames& names, const std::vector<std::string>& argv,
             const std::string& cwd) {
    std::vector<std::string> valid;
    std::vector<const char*> strv;
    for (const auto& a : argv) valid.push_back(valid_utf8(a));
    for (const auto& a : valid) strv.push_back(a.c_str());
    strv.push_back(nullptr);
    GError* error = nullptr;
    // Never started by the bus: only a running instance can take the call.
    Variant reply(g_dbus_connection_call_sync(bus, names.name.c_str(), names.path.c_str(), SINGLE_INSTANCE_INTERFACE,
                                              EXECUTE_METHOD, g_variant_new("(^ass)", strv.data(), cwd.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              int(HANDOFF_TIMEOUT.count()), nullptr, &error));
    GErr failed(error);
    if (reply) return Sent::Delivered;
    GStr remote(g_dbus_error_get_remote_error(error));
    if (remote)
        for (const char* gone : OWNER_GONE)
            if (g_strcmp0(remote.get(), gone) == 0) return Sent::OwnerGone;
    return Sent::Refused;
}

bool hand_over(std::string_view identifier, const std::vector<std::string>& argv) {
    if (!check_appimage()) return false;
    auto names = single_instance_names(identifier);
    if (!names) return false;
    GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) return false;
    // A connection of our own: the shared one would end the process if the
    // bus went away, which is not this decision's to make.
    Obj<GDBusConnection> bus = Obj<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!bus) return false;
    return execute(bus.get(), *names, argv, handoff_cwd()) != Sent::OwnerGone;
}

int run_module(const char* module_file, std::string_view product_name, int argc, char** argv) {
    std::string module = beside_program(module_file);
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<ModuleMain>(dlsym(handle, MODULE_MAIN)) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr, "%.*s could not start: %s\n", int(product_name.size()), product_name.data(),
                     why ? why : MODULE_MISSING);
        return LOAD_FAILED;
    }
    return entry(argc, argv);
}

}  // namespace shell
