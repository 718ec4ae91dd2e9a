#include "desktop/notify.hpp"

#include "desktop/names.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

namespace {

// D-Bus strings must be UTF-8; page texts and the program's file name are
// not guaranteed to be.
shell::GStr valid_utf8(const std::string& s) {
    return shell::GStr(g_utf8_make_valid(s.data(), gssize(s.size())));
}

// C0 and C1 controls and DEL, except the two that lay text out.
bool is_dropped_control(gunichar c) { return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c < 0xa0); }

// The text as a notification server should get it: valid UTF-8, no control
// characters but newline and tab, at most max characters, and for the body
// the three characters markup reads escaped.
std::string plain_text(const std::string& raw, std::size_t max, bool escape_markup) {
    shell::GStr valid = valid_utf8(raw);
    std::string out;
    std::size_t kept = 0;
    for (const char* p = valid.get(); *p && kept < max; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (is_dropped_control(c)) continue;
        ++kept;
        if (escape_markup && c == '&') out += "&amp;";
        else if (escape_markup && c == '<') out += "&lt;";
        else if (escape_markup && c == '>') out += "&gt;";
        else out.append(p, std::size_t(g_utf8_next_char(p) - p));
    }
    return out;
}

// "Notify"'s eight arguments: the title and body, and, for the app's own
// entry and a click, the "desktop-entry" hint and the "default" action.
GVariant* notify_args(const std::string& title, const std::string& body, const std::string& desktop_entry,
                      const std::string& action_label) {
    auto program = valid_utf8(shell::program_name());
    std::string summary = plain_text(title, Notifier::MAX_TITLE_CHARS, false);
    std::string text = plain_text(body, Notifier::MAX_BODY_CHARS, true);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    if (!action_label.empty()) {
        auto label = valid_utf8(action_label);
        g_variant_builder_add(&actions, "s", names::default_action);
        g_variant_builder_add(&actions, "s", label.get());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!desktop_entry.empty()) {
        auto entry = valid_utf8(desktop_entry);
        g_variant_builder_add(&hints, "{sv}", names::desktop_entry_hint, g_variant_new_string(entry.get()));
    }
    return g_variant_new("(susss@as@a{sv}i)", program.get(), 0u, program.get(), summary.c_str(), text.c_str(),
                         g_variant_builder_end(&actions), g_variant_builder_end(&hints), -1);
}

// Whether a server's token may be handed to the display: printable ASCII,
// bounded.
bool is_token(const char* token) {
    std::size_t n = 0;
    for (const char* p = token; *p; ++p, ++n)
        if (n >= Notifier::MAX_TOKEN_BYTES || *p < 0x21 || *p > 0x7e) return false;
    return n > 0;
}

using Item = std::pair<std::string, std::string>;

}  // namespace

struct Notifier::Shared : std::enable_shared_from_this<Shared> {
    Clicks clicks;

    std::mutex mu;  // guards everything below
    std::deque<Item> waiting;
    std::size_t sending = 0;
    // The app's notifications a click may still come for, oldest first, and
    // the tokens that came for them ahead of the click.
    std::deque<guint32> clickable;
    std::map<guint32, std::string> tokens;
    // The connection whose signals are watched, and the subscription.
    shell::Obj<GDBusConnection> watched;
    guint subscription = 0;

    ~Shared() {
        if (watched && subscription) g_dbus_connection_signal_unsubscribe(watched.get(), subscription);
    }

    // What may start now, taken out of the queue under the lock.
    std::vector<Item> take() {
        std::vector<Item> out;
        std::lock_guard lock(mu);
        while (sending < MAX_SENDING && !waiting.empty()) {
            out.push_back(std::move(waiting.front()));
            waiting.pop_front();
            ++sending;
        }
        return out;
    }

    void start_all() {
        for (auto& item : take()) start(std::move(item));
    }

    struct Call {
        std::shared_ptr<Shared> self;
        Item item;
        shell::Obj<GDBusConnection> bus;
    };

    // One notification: the shared connection (made once by GIO,
    // asynchronously), the server's capabilities when a click is wanted,
    // then "Notify". Their answers or errors only free the place, and
    // remember the notification when it may be clicked.
    void start(Item item) {
        auto* call = new Call{shared_from_this(), std::move(item), {}};
        g_bus_get(G_BUS_TYPE_SESSION, nullptr,
                  [](GObject*, GAsyncResult* result, gpointer data) {
                      std::unique_ptr<Call> call(static_cast<Call*>(data));
                      GError* error = nullptr;
                      call->bus = shell::Obj<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
                      shell::GErr bus_error(error);
                      if (!call->bus) return call->self->finished();
                      if (!call->self->clicks.on_click) return notify(std::move(call), false);
                      call->self->watch(call->bus.get());
                      // Asked with every notification: the user may have
                      // switched notification servers since the last.
                      GDBusConnection* bus = call->bus.get();
                      g_dbus_connection_call(
                          bus, names::notifications_bus, names::notifications_path, names::notifications_interface,
                          names::capabilities_method, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                          CALL_TIMEOUT_MS, nullptr,
                          [](GObject* source, GAsyncResult* result, gpointer data) {
                              std::unique_ptr<Call> call(static_cast<Call*>(data));
                              GError* error = nullptr;
                              shell::Variant reply(
                                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                              shell::GErr call_error(error);
                              notify(std::move(call), reply && has_actions(reply.get()));
                          },
                          call.release());
                  },
                  call);
    }

    static bool has_actions(GVariant* reply) {
        shell::Variant list(g_variant_get_child_value(reply, 0));
        const gchar** caps = g_variant_get_strv(list.get(), nullptr);
        bool found = caps && g_strv_contains(caps, names::actions_capability);
        g_free(caps);
        return found;
    }

    static void notify(std::unique_ptr<Call> call, bool with_action) {
        Shared& self = *call->self;
        GVariant* args = notify_args(call->item.first, call->item.second, self.clicks.desktop_entry,
                                     with_action ? self.clicks.label.empty() ? std::string(names::default_action)
                                                                             : self.clicks.label
                                                 : std::string());
        struct Sent {
            std::shared_ptr<Shared> self;
            bool clickable;
        };
        GDBusConnection* bus = call->bus.get();
        g_dbus_connection_call(
            bus, names::notifications_bus, names::notifications_path, names::notifications_interface,
            names::notify_method, args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
                GError* error = nullptr;
                shell::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                shell::GErr call_error(error);
                if (reply && sent->clickable) {
                    guint32 id = 0;
                    g_variant_get(reply.get(), "(u)", &id);
                    sent->self->remember(id);
                }
                sent->self->finished();
            },
            new Sent{call->self, with_action});
    }

    void remember(guint32 id) {
        std::lock_guard lock(mu);
        clickable.push_back(id);
        if (clickable.size() > MAX_CLICKABLE) {
            tokens.erase(clickable.front());
            clickable.pop_front();
        }
    }

    // Listens for clicks on the connection the notifications go out on, once
    // per connection. Only the server's own signals count: a peer that
    // forged one would otherwise raise the window at will.
    void watch(GDBusConnection* bus) {
        std::lock_guard lock(mu);
        if (watched.get() == bus) return;
        if (watched && subscription) g_dbus_connection_signal_unsubscribe(watched.get(), subscription);
        watched = shell::Obj<GDBusConnection>::ref(bus);
        subscription = g_dbus_connection_signal_subscribe(
            bus, names::notifications_bus, names::notifications_interface, nullptr, names::notifications_path,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new std::weak_ptr<Shared>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); });
    }

    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                          GVariant* params, gpointer data) {
        auto self = static_cast<std::weak_ptr<Shared>*>(data)->lock();
        if (!self) return;
        std::string_view name = signal;
        guint32 id = 0;
        const char* text = nullptr;
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
        g_variant_get(params, "(u&s)", &id, &text);
        if (name == names::activation_token_signal) {
            self->keep_token(id, text);
        } else if (name == names::action_invoked_signal && std::string_view(text) == names::default_action) {
            if (auto token = self->clicked(id)) self->clicks.on_click(*token);
        }
    }

    void keep_token(guint32 id, const char* token) {
        std::lock_guard lock(mu);
        if (!is_token(token) || std::find(clickable.begin(), clickable.end(), id) == clickable.end()) return;
        tokens[id] = token;
    }

    // The token of a click on one of the app's notifications (empty when
    // none came), or nothing when the notification is not the app's. A
    // notification is clicked once: a second report is ignored.
    std::optional<std::string> clicked(guint32 id) {
        std::lock_guard lock(mu);
        auto it = std::find(clickable.begin(), clickable.end(), id);
        if (it == clickable.end()) return std::nullopt;
        clickable.erase(it);
        std::string token;
        if (auto t = tokens.find(id); t != tokens.end()) {
            token = std::move(t->second);
            tokens.erase(t);
        }
        return token;
    }

    void finished() {
        {
            std::lock_guard lock(mu);
            --sending;
        }
        start_all();
    }
};

Notifier::Notifier() : shared_(std::make_shared<Shared>()) {}
Notifier::Notifier(Clicks clicks) : shared_(std::make_shared<Shared>()) { shared_->clicks = std::move(clicks); }
Notifier::~Notifier() = default;

void Notifier::send(std::string title, std::string body) {
    {
        std::lock_guard lock(shared_->mu);
        shared_->waiting.emplace_back(std::move(title), std::move(body));
        if (shared_->waiting.size() > MAX_WAITING) shared_->waiting.pop_front();
    }
    shared_->start_all();
}

void Notifier::send_now(const std::string& title, const std::string& body) {
    // A blocking call needs no loop to carry its answer, so it works on the
    // main thread too; the bus's own worker thread does the I/O.
    GError* error = nullptr;
    auto bus = shell::Obj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    shell::GErr bus_error(error);
    if (!bus) return;
    shell::Variant reply(g_dbus_connection_call_sync(bus.get(), names::notifications_bus, names::notifications_path,
                                                     names::notifications_interface, names::notify_method,
                                                     notify_args(title, body, shared_->clicks.desktop_entry, {}), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                     CALL_TIMEOUT_MS, nullptr, &error));
    shell::GErr call_error(error);
}

}  // namespace desktop
