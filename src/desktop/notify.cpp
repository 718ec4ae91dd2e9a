#include "desktop/notify.hpp"

#include "desktop/names.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"

#include <gio/gio.h>

#include <deque>
#include <mutex>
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

// "Notify"'s eight arguments: the title and body and nothing else of ours.
GVariant* notify_args(const std::string& title, const std::string& body) {
    auto program = valid_utf8(shell::program_name());
    std::string summary = plain_text(title, Notifier::MAX_TITLE_CHARS, false);
    std::string text = plain_text(body, Notifier::MAX_BODY_CHARS, true);
    return g_variant_new("(susss@as@a{sv}i)", program.get(), 0u, program.get(), summary.c_str(), text.c_str(),
                         g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
}

using Item = std::pair<std::string, std::string>;

}  // namespace

struct Notifier::Shared : std::enable_shared_from_this<Shared> {
    std::mutex mu;
    std::deque<Item> waiting;
    std::size_t sending = 0;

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

    // One call: the shared connection (made once by GIO, asynchronously),
    // then "Notify". Its answer or error only frees the place.
    void start(Item item) {
        struct Call {
            std::shared_ptr<Shared> self;
            Item item;
        };
        auto* call = new Call{shared_from_this(), std::move(item)};
        g_bus_get(G_BUS_TYPE_SESSION, nullptr,
                  [](GObject*, GAsyncResult* result, gpointer data) {
                      std::unique_ptr<Call> call(static_cast<Call*>(data));
                      GError* error = nullptr;
                      auto bus = shell::Obj<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
                      shell::GErr bus_error(error);
                      if (!bus) return call->self->finished();
                      GVariant* args = notify_args(call->item.first, call->item.second);
                      auto* self = new std::shared_ptr<Shared>(call->self);
                      g_dbus_connection_call(
                          bus.get(), names::notifications_bus, names::notifications_path,
                          names::notifications_interface, names::notify_method, args, nullptr,
                          G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                          [](GObject* source, GAsyncResult* result, gpointer data) {
                              std::unique_ptr<std::shared_ptr<Shared>> self(static_cast<std::shared_ptr<Shared>*>(data));
                              GError* error = nullptr;
                              shell::Variant reply(
                                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                              shell::GErr call_error(error);
                              (*self)->finished();
                          },
                          self);
                  },
                  call);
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
                                                     notify_args(title, body), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                     CALL_TIMEOUT_MS, nullptr, &error));
    shell::GErr call_error(error);
}

}  // namespace desktop
