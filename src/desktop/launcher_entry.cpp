#include "desktop/launcher_entry.hpp"

#include "desktop/names.hpp"
#include "shell/gobject.hpp"

#include <gio/gio.h>

#include <mutex>
#include <utility>
#include <vector>

namespace desktop {

namespace {

struct Badge {
    std::int64_t count = 0;
    bool visible = false;
    bool operator==(const Badge&) const = default;
};

GDBusInterfaceInfo* interface_info() {
    // Parsed once and kept for the life of the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(names::launcher_entry_xml, nullptr);
    return node->interfaces[0];
}

// Docks merge the properties they get, so every message carries the whole
// state: a dock that missed one still ends up right.
GVariant* properties(Badge b) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", names::count_property, g_variant_new_int64(b.count));
    g_variant_builder_add(&builder, "{sv}", names::count_visible_property, g_variant_new_boolean(b.visible));
    return g_variant_builder_end(&builder);
}

}  // namespace

struct LauncherEntry::Shared {
    std::string app_uri;
    std::string path;

    std::mutex mu;  // guards everything below
    Badge badge;
    std::optional<Badge> sent;  // last state sent on bus
    shell::Obj<GDBusConnection> bus;
    guint registration = 0;
    std::vector<guint> dock_watches;

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto self = static_cast<std::weak_ptr<Shared>*>(data)->lock();
        if (!self || g_strcmp0(method, names::query_method) != 0) {
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                          method);
            return;
        }
        std::lock_guard lock(self->mu);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(s@a{sv})", self->app_uri.c_str(), properties(self->badge)));
    }
    static void free_data(gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); }

    // Holding mu: the whole state again, to a dock that has just appeared.
    void resend() {
        if (!bus || !sent) return;
        g_dbus_connection_emit_signal(bus.get(), nullptr, path.c_str(), names::launcher_entry_interface,
                                      names::update_signal, g_variant_new("(s@a{sv})", app_uri.c_str(), properties(badge)),
                                      nullptr);
    }

    static void on_dock(GDBusConnection*, const char*, const char*, gpointer data) {
        auto self = static_cast<std::weak_ptr<Shared>*>(data)->lock();
        if (!self) return;
        std::lock_guard lock(self->mu);
        self->resend();
    }

    void detach() {
        for (guint watch : dock_watches) g_bus_unwatch_name(watch);
        dock_watches.clear();
        if (bus && registration) g_dbus_connection_unregister_object(bus.get(), registration);
        registration = 0;
        bus.reset();
        sent.reset();
    }

    // Holding mu. True when the object is exported on a live connection.
    bool attach(const std::shared_ptr<Shared>& self) {
        if (bus && !g_dbus_connection_is_closed(bus.get())) return true;
        detach();
        GError* error = nullptr;
        bus = shell::Obj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        shell::GErr bus_error(error);
        if (!bus) return false;
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // Query is answered from the main loop whichever thread attached
        // first: a worker thread has no loop of its own to answer from.
        g_main_context_push_thread_default(nullptr);
        registration = g_dbus_connection_register_object(bus.get(), path.c_str(), interface_info(), &vtable,
                                                         new std::weak_ptr<Shared>(self), free_data, &error);
        // A dock's name already there at the start is reported too; with
        // nothing sent yet, that says nothing.
        if (registration)
            for (const char* dock : names::badge_docks)
                dock_watches.push_back(g_bus_watch_name_on_connection(
                    bus.get(), dock, G_BUS_NAME_WATCHER_FLAGS_NONE, on_dock, nullptr,
                    new std::weak_ptr<Shared>(self), free_data));
        g_main_context_pop_thread_default(nullptr);
        shell::GErr register_error(error);
        if (!registration) {
            bus.reset();
            return false;
        }
        return true;
    }
};

std::string launcher_app_uri(const std::string& package) { return "application://" + package + ".desktop"; }

LauncherEntry::LauncherEntry(std::string app_uri) : shared_(std::make_shared<Shared>()) {
    shared_->path = names::launcher_entry_path_prefix + std::to_string(g_str_hash(app_uri.c_str()));
    shared_->app_uri = std::move(app_uri);
    std::lock_guard lock(shared_->mu);
    shared_->attach(shared_);
}

LauncherEntry::~LauncherEntry() {
    std::lock_guard lock(shared_->mu);
    shared_->detach();
}

void LauncherEntry::set_count(std::optional<std::int64_t> count) {
    Badge b;
    if (count && *count > 0) b = {*count, true};
    std::lock_guard lock(shared_->mu);
    shared_->badge = b;
    if (!shared_->attach(shared_) || shared_->sent == b) return;
    // Emitted under the lock so that docks see changes in the order they were made.
    if (g_dbus_connection_emit_signal(shared_->bus.get(), nullptr, shared_->path.c_str(),
                                      names::launcher_entry_interface, names::update_signal,
                                      g_variant_new("(s@a{sv})", shared_->app_uri.c_str(), properties(b)), nullptr))
        shared_->sent = b;
}

const std::string& LauncherEntry::object_path() const { return shared_->path; }

}  // namespace desktop
