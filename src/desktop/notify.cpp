#include "desktop/notify.hpp"

#include "desktop/names.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"

#include <gio/gio.h>

namespace desktop {

namespace {

// A server that hangs must not hold a worker for ever; one that is merely
// slow gets the bus's usual patience.
constexpr int call_timeout_ms = 25000;

// D-Bus strings must be UTF-8; page texts and the program's file name are
// not guaranteed to be.
shell::GStr valid_utf8(const std::string& s) {
    return shell::GStr(g_utf8_make_valid(s.data(), gssize(s.size())));
}

}  // namespace

void notify_now(const std::string& title, const std::string& body) {
    GError* error = nullptr;
    auto bus = shell::Obj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    shell::GErr bus_error(error);
    if (!bus) return;

    auto program = valid_utf8(shell::program_name());
    auto summary = valid_utf8(title);
    auto text = valid_utf8(body);
    GVariant* args = g_variant_new("(susss@as@a{sv}i)", program.get(), 0u, program.get(), summary.get(), text.get(),
                                   g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                                   g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    shell::Variant reply(g_dbus_connection_call_sync(bus.get(), names::notifications_bus, names::notifications_path,
                                                     names::notifications_interface, names::notify_method, args,
                                                     nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
                                                     &error));
    shell::GErr call_error(error);
}

void notify(shell::Tasks& tasks, std::string title, std::string body) {
    tasks.spawn([title = std::move(title), body = std::move(body)] { notify_now(title, body); });
}

}  // namespace desktop
