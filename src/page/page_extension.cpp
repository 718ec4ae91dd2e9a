// The page extension: a module every web process of the app loads from the
// folder the web context names. It gives the top frame of each page the page
// API's channel and carries its calls to the window as user messages with
// GVariant parameters, and the window's events back to the page API. The
// window's process thus never holds a JavaScript value: WebKit would build a
// whole JavaScript engine there for the first one. Runs on the web process's
// main thread; links GLib, WebKit's web process API and JavaScriptCore,
// nothing of the app.
#include "shell/gobject.hpp"
#include "page/page_channel.hpp"

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

namespace {

using shell::GErr;
using shell::Obj;
namespace channel = shell::page_channel;

// Made once per document, before any of the page's scripts run, so that
// Promise and JSON are the engine's own. The page's promise settles with the
// window's answer; a text that is not one, or is past the bound, is refused
// here without being copied out of the page (only page_api.js holds the
// function, and it sends neither).
constexpr const char* WRAPPER = R"js(
(function (send, max, refusal) {
  "use strict";
  const P = Promise;
  const refused = JSON.stringify({ error: refusal });
  return function (text) {
    return new P(function (resolve) {
      if (typeof text !== "string" || text.length > max) resolve(refused);
      else send(text, resolve);
    });
  };
})
)js";

// Run in each new document of a frame whose origin is not its page's, before
// any of the frame's scripts. The window cannot tell which frame opens a
// dialog or asks for a device (the engine names only the page), so such a
// frame opens none and asks for none: its dialogs answer as dismissed, its
// device requests fail as refused. Frames of the page's own origin, and the
// page itself however many frames it holds, keep both.
constexpr const char* SILENCE_FRAME = R"js(
(function () {
  "use strict";
  const fixed = function (object, name, value) {
    Object.defineProperty(object, name, { value: value, writable: false, configurable: false });
  };
  fixed(window, "alert", function alert() {});
  fixed(window, "confirm", function confirm() { return false; });
  fixed(window, "prompt", function prompt() { return null; });
  const refusal = "a frame of another site may not ask for this";
  if (typeof MediaDevices === "function") {
    const refuse = function () { return Promise.reject(new DOMException(refusal, "NotAllowedError")); };
    fixed(MediaDevices.prototype, "getUserMedia", refuse);
    fixed(MediaDevices.prototype, "getDisplayMedia", refuse);
  }
  if (typeof Geolocation === "function") {
    const denied = function (success, failure) {
      if (typeof failure === "function")
        setTimeout(function () { failure({ code: 1, message: refusal, PERMISSION_DENIED: 1 }); }, 0);
    };
    fixed(Geolocation.prototype, "getCurrentPosition", denied);
    fixed(Geolocation.prototype, "watchPosition", function (success, failure) { denied(success, failure); return 0; });
  }
})();
)js";

// A reference that does not keep its object alive: the channel is a
// JavaScript function that may outlive its page until it is collected, and a
// page outlives the frames it has shown.
template <typename T>
class Weak {
public:
    explicit Weak(T* object) { g_weak_ref_init(&ref_, object); }
    ~Weak() { g_weak_ref_clear(&ref_); }
    Weak(const Weak&) = delete;
    Weak& operator=(const Weak&) = delete;

    Obj<T> get() { return Obj<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

private:
    GWeakRef ref_;
};

// Where a page keeps its top frame, as of that frame's last new document.
// WebKitGTK 2.50 marks asking a page for its main frame deprecated, with
// nothing in its place, so the frame is noted when it shows up here.
constexpr const char* MAIN_FRAME = "shell-main-frame";

// Where a page keeps its top frame's current document's script context, until
// that frame's next document. JavaScriptCore's GLib layer wraps a document's
// context only while something holds the wrapper: with none held, every call
// of the channel (each reaches send below) made a wrapper for its document and
// dropped it at once, twenty a second for a page that talks all day, and the
// web process of such a page grew by megabytes a minute across navigations;
// holding the wrapper here kept it flat. One document's context at a time: the
// frame keeps that document alive anyway, and the page's end lets it go.
constexpr const char* DOCUMENT_CONTEXT = "shell-document-context";

// A call waiting for the window's answer: its promise's resolve function,
// kept alive (and its document with it) until then.
struct Pending {
    Obj<JSCValue> resolve;
};

void settle(JSCValue* resolve, const char* answer) {
    Obj<JSCValue> done = Obj<JSCValue>::adopt(jsc_value_function_call(resolve, G_TYPE_STRING, answer, G_TYPE_NONE));
}

// The answer the page API reads as a refusal. The texts given here are the
// system's own: plain ASCII with nothing JSON would escape.
std::string refusal(const char* text) { return std::string("{\"error\":\"") + text + "\"}"; }

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    Obj<WebKitUserMessage> reply = Obj<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
    GErr failed(error);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    // A window that never answered (the message dropped on the way, the view
    // gone) still settles the call: the page reads a plain text.
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
        settle(pending->resolve.get(), g_variant_get_string(params, nullptr));
    else
        settle(pending->resolve.get(), refusal(channel::NO_ANSWER).c_str());
}

void send(JSCValue* text, JSCValue* resolve, gpointer data) {
    if (!jsc_value_is_function(resolve)) return;
    Obj<WebKitWebPage> page = static_cast<Weak<WebKitWebPage>*>(data)->get();
    if (!page || !jsc_value_is_string(text)) {
        settle(resolve, refusal(channel::NO_ANSWER).c_str());
        return;
    }
    // JSON.stringify writes a lone surrogate as an escape, so page_api.js's
    // text converts to UTF-8 whole; anything else is made valid, as a GVariant
    // string must be, and the window reads it as no call.
    shell::GStr chars(jsc_value_to_string(text));
    if (!chars || !g_utf8_validate(chars.get(), -1, nullptr))
        chars.reset(g_utf8_make_valid(chars ? chars.get() : "", -1));
    GVariant* params = g_variant_new_take_string(chars.release());
    auto* pending = new Pending{Obj<JSCValue>::ref(resolve)};
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(channel::CALL, params), nullptr,
                                         on_answer, pending);
}

// The origin of a frame's current document, read in its script context as
// its scripts see it: a frame of about:blank or srcdoc inherits its parent's.
std::string origin_of(JSCContext* context) {
    if (!context) return {};
    Obj<JSCValue> origin = Obj<JSCValue>::adopt(jsc_context_evaluate(context, "self.origin", -1));
    jsc_context_clear_exception(context);
    if (!origin || !jsc_value_is_string(origin.get())) return {};
    shell::GStr text(jsc_value_to_string(origin.get()));
    return text ? text.get() : "";
}

// A frame's new document: silenced unless it shares its page's origin. An
// opaque origin ("null", a sandboxed frame) shares none.
void judge_frame(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
    auto* main = static_cast<Weak<WebKitFrame>*>(g_object_get_data(G_OBJECT(page), MAIN_FRAME));
    Obj<WebKitFrame> top = main ? main->get() : Obj<WebKitFrame>();
    Obj<JSCContext> context = Obj<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    Obj<JSCContext> top_context = Obj<JSCContext>::adopt(
        top ? webkit_frame_get_js_context_for_script_world(top.get(), world) : nullptr);
    std::string own = origin_of(context.get());
    if (!own.empty() && own != "null" && own == origin_of(top_context.get())) return;
    Obj<JSCValue> done = Obj<JSCValue>::adopt(jsc_context_evaluate(context.get(), SILENCE_FRAME, -1));
    jsc_context_clear_exception(context.get());
}

// Each new document of a top frame gets the channel as a property of its
// window that page_api.js (a user script at document start, so after this and
// before the page's own scripts) takes and deletes. Frames never get one.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        judge_frame(world, page, frame);
        return;
    }
    g_object_set_data_full(G_OBJECT(page), MAIN_FRAME, new Weak<WebKitFrame>(frame),
                           [](gpointer p) { delete static_cast<Weak<WebKitFrame>*>(p); });
    Obj<JSCContext> context = Obj<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) {
        g_object_set_data(G_OBJECT(page), DOCUMENT_CONTEXT, nullptr);
        return;
    }
    g_object_set_data_full(G_OBJECT(page), DOCUMENT_CONTEXT, g_object_ref(context.get()), g_object_unref);
    Obj<JSCValue> wrapper = Obj<JSCValue>::adopt(jsc_context_evaluate(context.get(), WRAPPER, -1));
    Obj<JSCValue> native = Obj<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(send), new Weak<WebKitWebPage>(page),
        [](gpointer p) { delete static_cast<Weak<WebKitWebPage>*>(p); }, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE));
    Obj<JSCValue> function = Obj<JSCValue>::adopt(
        jsc_value_function_call(wrapper.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_DOUBLE, double(channel::MAX_CALL),
                                G_TYPE_STRING, channel::TOO_LONG, G_TYPE_NONE));
    if (!function || !jsc_value_is_function(function.get())) {
        jsc_context_clear_exception(context.get());
        return;
    }
    // Not enumerable or writable; configurable, so page_api.js can delete it.
    Obj<JSCValue> global = Obj<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    jsc_value_object_define_property_data(global.get(), channel::GLOBAL, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function.get());
}

// An event from the window, handed to the page API's dispatch in the top
// frame's current document; its listeners are that document's. The answer
// says whether they took it: a document that has just replaced the one the
// window knew may not listen yet, and the window then holds the event for it.
gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), channel::EVENT) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    bool heard = false;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
        const char* token = nullptr;
        const char* event = nullptr;
        const char* payload = nullptr;
        g_variant_get(params, "(&s&s&s)", &token, &event, &payload);
        auto* main = static_cast<Weak<WebKitFrame>*>(g_object_get_data(G_OBJECT(page), MAIN_FRAME));
        Obj<WebKitFrame> frame = main ? main->get() : Obj<WebKitFrame>();
        Obj<JSCContext> context =
            Obj<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame.get()) : nullptr);
        Obj<JSCValue> api =
            Obj<JSCValue>::adopt(context ? jsc_context_get_value(context.get(), "__SHELL__") : nullptr);
        if (api && jsc_value_is_object(api.get())) {
            Obj<JSCValue> done = Obj<JSCValue>::adopt(jsc_value_object_invoke_method(api.get(), "__dispatch",
                G_TYPE_STRING, token, G_TYPE_STRING, event, G_TYPE_STRING, payload, G_TYPE_NONE));
            heard = done && jsc_value_is_boolean(done.get()) && jsc_value_to_boolean(done.get());
        }
        if (context) jsc_context_clear_exception(context.get());
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(channel::EVENT, g_variant_new_boolean(heard)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
