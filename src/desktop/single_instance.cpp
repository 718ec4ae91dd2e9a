#include "desktop/single_instance.hpp"

#include "desktop/deep_links.hpp"
#include "shell/gobject.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>

namespace desktop {

using shell::App;
using shell::BusNames;
using shell::GErr;
using shell::GStr;
using shell::Obj;
using shell::Plugin;
using shell::Status;
using shell::Sent;
using shell::Variant;
using shell::handoff_cwd;
using shell::single_instance_names;

namespace {

constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
constexpr const char* BUS_INTERFACE = "org.freedesktop.DBus";
constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;
constexpr guint32 ALREADY_OWNER = 4;
constexpr const char* TOO_LONG = "the command line is too long";

constexpr const char* INTROSPECTION =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    return node->interfaces[0];
}

struct Call {
    std::vector<std::string> argv;
    std::string cwd;
};

// Lives for the rest of the process once set up.
struct Service {
    explicit Service(App a, HandOff h) : app(std::move(a)), handler(std::move(h)) {}
    App app;
    HandOff handler;
    BusNames names;
    Obj<GDBusConnection> bus;
    GMainContext* context = nullptr;  // the service thread's
    bool owner = false;
    std::atomic<bool> exiting{false};
    // The service thread's own: hand-offs held until the app is ready.
    bool open = false;
    std::deque<Call> pending;

    void hand_off(const Call& call) {
        if (auto* links = app.find<DeepLinks>()) links->accept(app, call.argv);
        if (handler) handler(app, call.argv, call.cwd);
    }

    void drain() {
        while (!pending.empty()) {
            Call call = std::move(pending.front());
            pending.pop_front();
            hand_off(call);
        }
    }
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<Service*>(data);
    // Leaving unanswered: when the process ends the bus tells the caller the
    // owner went away, and the caller takes the name over itself.
    if (s->exiting) return;
    Call call;
    GVariantIter* iter = nullptr;
    const char* cwd = nullptr;
    g_variant_get(params, "(as&s)", &iter, &cwd);
    size_t bytes = 0;
    const char* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) {
        bytes += strlen(arg) + 1;
        if (bytes > MAX_HANDOFF_BYTES) break;
        call.argv.emplace_back(arg);
    }
    g_variant_iter_free(iter);
    if (bytes > MAX_HANDOFF_BYTES) {
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                                      TOO_LONG);
        return;
    }
    call.cwd = cwd;
    if (!s->open) {
        // The app is still starting: answer now, deliver once it is ready.
        if (s->pending.size() < MAX_PENDING_HANDOFFS) s->pending.push_back(std::move(call));
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    s->drain();
    s->hand_off(call);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Asks the bus for the name; the bus's answer, or nothing when it failed.
std::optional<guint32> request_name(Service& s) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(s.bus.get(), BUS_NAME, BUS_PATH, BUS_INTERFACE, "RequestName",
                                              g_variant_new("(su)", s.names.name.c_str(), DO_NOT_QUEUE),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    GErr failed(error);
    if (!reply) return std::nullopt;
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    return answer;
}

void serve(Service* s) {
    s->owner = true;
    std::thread([s] {
        g_main_context_push_thread_default(s->context);
        GMainLoop* loop = g_main_loop_new(s->context, FALSE);
        g_main_loop_run(loop);
    }).detach();
}

}  // namespace

Plugin single_instance_plugin(HandOff handler) {
    // Shared by the set-up, the exit and the ready hook; the service thread
    // holds the raw pointer for the life of the process.
    auto holder = std::make_shared<Service*>(nullptr);
    return {
        .name = "single instance",
        .setup = [holder, handler](const App& app) -> Status {
            auto names = single_instance_names(app.settings().identity.identifier);
            if (!names) return {};
            GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
            if (!address) return {};
            Obj<GDBusConnection> bus = Obj<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
                address.get(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
            if (!bus) return {};
            auto* s = new Service(app, handler);
            s->names = *names;
            s->bus = std::move(bus);
            s->context = g_main_context_new();
            // Served before the name is asked for, so that a caller who sees
            // the name owned never meets an unknown method. Calls run on the
            // service's thread, whatever the loop is busy with.
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            g_main_context_push_thread_default(s->context);
            guint registered = g_dbus_connection_register_object(s->bus.get(), s->names.path.c_str(),
                                                                 interface_info(), &vtable, s, nullptr, nullptr);
            g_main_context_pop_thread_default(s->context);
            if (!registered) {
                delete s;
                return {};
            }
            *holder = s;
            const std::vector<std::string>& argv = app.core().argv;
            for (int attempt = 0; attempt < HANDOFF_TRIES; ++attempt) {
                if (attempt > 0) std::this_thread::sleep_for(HANDOFF_RETRY_PAUSE);
                auto answer = request_name(*s);
                if (!answer) {
                    // No guard: the app runs on its own.
                    g_dbus_connection_unregister_object(s->bus.get(), registered);
                    *holder = nullptr;
                    return {};
                }
                if (*answer == PRIMARY_OWNER || *answer == ALREADY_OWNER) {
                    serve(s);
                    return {};
                }
                if (execute(s->bus.get(), s->names, argv, handoff_cwd()) != Sent::OwnerGone) break;
            }
            app.core().finish(app, 0, false);
        },
        .exit = [holder](const App&) {
            Service* s = *holder;
            if (!s || !s->owner) return;
            s->exiting = true;
            GError* error = nullptr;
            Variant reply(g_dbus_connection_call_sync(s->bus.get(), BUS_NAME, BUS_PATH, BUS_INTERFACE,
                                                      "ReleaseName", g_variant_new("(s)", s->names.name.c_str()),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
            GErr ignored(error);
        },
        .ready = [holder](const App&) {
            Service* s = *holder;
            if (!s || !s->owner) return;
            // Attached rather than invoked, so that it always runs on the
            // service's thread, the only one that touches the held calls.
            GSource* source = g_idle_source_new();
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Service*>(data);
                    s->open = true;
                    s->drain();
                    return G_SOURCE_REMOVE;
                },
                s, nullptr);
            g_source_attach(source, s->context);
            g_source_unref(source);
        },
    };
}

}  // namespace desktop
