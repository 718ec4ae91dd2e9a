// The page API's window end: calls from a page's script, which the page
// extension carries over from the web process, and events back to the
// page's listeners.
#include "page/asset_origin.hpp"
#include "page/invoke.hpp"
#include "page/page_api.hpp"
#include "page/page_call.hpp"
#include "page/page_channel.hpp"
#include "shell/gobject.hpp"
#include "shell/windows.hpp"
#include "window/window_record.hpp"

#include <optional>

namespace shell {

namespace {

// Answers a page-API call once, on the main thread, with the JSON text of
// {"ok":...} or {"error":"..."}. The message is held until then; page_json's
// text is valid UTF-8, as a GVariant string must be.
Reply make_reply(WebKitUserMessage* message) {
    auto held = std::make_shared<Obj<WebKitUserMessage>>(Obj<WebKitUserMessage>::ref(message));
    return Reply([held](Result<Json> r) {
        on_main([held, r = std::move(r)] {
            Json out = r.ok() ? Json{{"ok", r.value()}} : Json{{"error", r.error()}};
            std::string text = page_json(out);
            webkit_user_message_send_reply(
                held->get(), webkit_user_message_new(page_channel::CALL, g_variant_new_string(text.c_str())));
            held->reset();
        });
    });
}

void act_on(WindowRecord* w, PageCall& call, const Reply& reply) {
    const char* uri = webkit_web_view_get_uri(w->view);
    auto page = uri ? url::parse(uri) : std::nullopt;
    switch (call.kind) {
    case CallKind::Invoke: {
        std::string label = w->config.label;
        Invocation inv{
            .app = w->app,
            .window = label,
            .command = std::move(call.command),
            .args = std::move(call.args),
            .page_address = [app = w->app, label] { return app.windows().address(label); },
            .reply = reply,
        };
        const auto& handler = w->app.core().commands;
        if (!handler || !handler(inv)) reply(fail(unknown_command(inv.command)));
        return;
    }
    case CallKind::Listen:
    case CallKind::Unlisten: {
        bool listen = call.kind == CallKind::Listen;
        const std::string& event = call.event;
        auto right = listen ? RIGHT_LISTEN : RIGHT_UNLISTEN;
        if (!page || !w->app.permissions().allows(w->config.label, *page, right, is_asset_origin(*page))) {
            reply(fail(std::string(listen ? "listening for " : "ending a listen for ") + event +
                       " is not allowed on this page"));
            return;
        }
        if (listen) {
            std::int64_t id = w->next_listener++;
            w->listens[event].insert(id);
            reply(Json(id));
            // After the answer, which the page needs to know its listener.
            release_held(*w);
        } else {
            if (call.id) w->listens[event].erase(*call.id);
            reply(Json(nullptr));
        }
        return;
    }
    case CallKind::Print:
        reply(Json(nullptr));
        // The dialog runs a loop of its own: not inside this handler.
        later([app = w->app, label = w->config.label] {
            WindowRecord* found = windows_of(app).registry.find(label);
            if (!found) return;
            Obj<WebKitPrintOperation> print = Obj<WebKitPrintOperation>::adopt(webkit_print_operation_new(found->view));
            webkit_print_operation_run_dialog(print.get(), GTK_WINDOW(found->window));
        });
        return;
    }
}

}  // namespace

// A page-API call, sent by the page extension of the view's web process.
// That process runs whatever the page does, so the message is checked as
// hostile: its type and size before a byte of it is read, then its token.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), page_channel::CALL) != 0) return FALSE;
    auto* w = static_cast<WindowRecord*>(data);
    Reply reply = make_reply(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    // A message of another shape reads as no call at all.
    std::string_view text;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        if (g_variant_get_size(params) > page_channel::MAX_CALL) {
            reply(fail(page_channel::TOO_LONG));
            return TRUE;
        }
        gsize length = 0;
        const char* chars = g_variant_get_string(params, &length);
        text = std::string_view(chars, length);
    }
    auto call = read_page_call(text, w->token);
    if (!call) {
        reply(fail(call.error()));
        return TRUE;
    }
    act_on(w, call.value(), reply);
    return TRUE;
}

void send_event(WindowRecord& w, const std::string& event, const Json& payload) {
    auto it = w.listens.find(event);
    if (it == w.listens.end() || it->second.empty()) return;
    // The page extension hands the event to the page API's dispatch in the
    // web process: the payload travels as data, never as script text, and
    // the window builds no JavaScript value of its own (WebKit would make a
    // whole JavaScript engine in this process for one).
    GVariant* params = g_variant_new("(sss)", w.token.c_str(), event.c_str(), page_json(payload).c_str());
    webkit_web_view_send_message_to_page(w.view, webkit_user_message_new(page_channel::EVENT, params), nullptr,
                                         nullptr, nullptr);
}

}  // namespace shell
