/*
 * Carries requests about windows from any thread to the main thread and hands the results back. A
 * call names its window by label; the closure made for it owns copies of its arguments,
 * on_main_wait runs it on the main thread, and the label is looked up only there, so a window that
 * is gone gives an error instead of a stale record. The functions at the end reach the same
 * AppWindows through Core::windows without that hop, so their callers must already be on the main
 * thread.
 */
#include "window/window.hpp"

#include "shell/gobject.hpp"
#include "page/page_api.hpp"
#include "shell/windows.hpp"
#include "window/display_server.hpp"
#include "window/window_record.hpp"

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>

namespace shell {

namespace {

using Json = nlohmann::ordered_json;

// Runs fn on the main thread and waits for its answer; directly when already
// there. A loop that has stopped answering is reported, not waited for.
template <typename T>
Result<T> on_main_wait(std::function<Result<T>()> fn) {
    // Posting from the main thread and then waiting would block the very loop that has to run fn,
    // so the call would only end in the timeout.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    // Shared, because the posted closure may run after this function has given up and returned;
    // set_value still needs a live promise then.
    auto done = std::make_shared<std::promise<Result<T>>>();
    auto answer = done->get_future();
    on_main([fn = std::move(fn), done] { done->set_value(fn()); });
    // Giving up does not take fn back: it may still run once the loop moves again. A caller told
    // of this failure can't conclude that nothing happened.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return fail("the window did not answer");
    return answer.get();
}

// What other threads may ask of the windows. The records are touched on the
// main thread only; every call gets there through on_main_wait.
class GtkWindows : public Windows {
public:
    AppWindows all;

    bool exists(std::string_view label) override {
        auto found = on_main_wait<bool>(
            [this, l = std::string(label)]() -> Result<bool> { return all.registry.find(l) != nullptr; });
        // A main thread that did not answer in time also counts as no such window.
        return found.ok() && found.value();
    }
    std::vector<std::string> labels() override {
        auto labels = on_main_wait<std::vector<std::string>>(
            [this]() -> Result<std::vector<std::string>> { return all.registry.labels(); });
        return labels.ok() ? labels.value() : std::vector<std::string>{};
    }
    Status show(std::string_view label) override {
        return on_window(label, [](WindowRecord& w) { gtk_widget_show(w.window); });
    }
    Status hide(std::string_view label) override {
        return on_window(label, [](WindowRecord& w) { gtk_widget_hide(w.window); });
    }
    Status unminimize(std::string_view label) override {
        return on_window(label, [](WindowRecord& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    Status focus(std::string_view label) override {
        return on_window(label, [](WindowRecord& w) { gtk_window_present(GTK_WINDOW(w.window)); });
    }
    Status activate(std::string_view label, const std::string& token) override {
        return on_window(label, [token](WindowRecord& w) { present_activated(GTK_WINDOW(w.window), token); });
    }
    Status navigate(std::string_view label, const std::string& address) override {
        return on_window(label, [address](WindowRecord& w) { webkit_web_view_load_uri(w.view, address.c_str()); });
    }
    Result<std::string> address(std::string_view label) override {
        return on_main_wait<std::string>([this, l = std::string(label)]() -> Result<std::string> {
            WindowRecord* w = all.registry.find(l);
            if (!w) return fail("there is no window " + l);
            // The string belongs to the view and may change with its next load, so it is copied
            // into a std::string while still on the main thread.
            const char* uri = webkit_web_view_get_uri(w->view);
            if (!uri) return fail("the page has no address yet");
            return std::string(uri);
        });
    }
    Status emit(std::string_view label, const std::string& event, const Json& payload) override {
        // Success means the window was found; send_event returns nothing, so a page that does not
        // listen for the event gives no error here.
        return on_window(label, [event, payload](WindowRecord& w) { send_event(w, event, payload); });
    }
    Status deliver(std::string_view label, const std::string& event, const Json& payload, Delivery how) override {
        // The payload becomes text on the calling thread, so only the finished event crosses to
        // the main thread. The time in since is left at its zero value here.
        HeldEvent e{.event = event, .payload = page_json(payload), .how = std::move(how), .since = {}};
        return on_window(label, [e = std::move(e)](WindowRecord& w) mutable { deliver_event(w, std::move(e)); });
    }
    Status allow_certificate(const std::string& host, const std::string& pem, const std::string& sha256) override {
        auto r = on_main_wait<bool>([this, host, pem, sha256]() -> Result<bool> {
            // The context is made with the first window, so before that there is nothing to record
            // the certificate in.
            if (!all.context) return fail("there is no window");
            GError* error = nullptr;
            Obj<GTlsCertificate> certificate = Obj<GTlsCertificate>::adopt(
                g_tls_certificate_new_from_pem(pem.c_str(), gssize(pem.size()), &error));
            // Takes over the error so that it is freed on every return; error itself stays
            // readable below while held lives.
            GErr held(error);
            if (!certificate) return fail(error ? error->message : "that is not a certificate");
            // The engine compares what it is given with what the server
            // shows; this makes sure it is given the certificate that was
            // trusted, whatever the kept file says beside the fingerprint.
            GByteArray* der = nullptr;
            // Reads the certificate in its binary DER form. g_object_get hands out a reference of
            // its own, which is why der is released after hashing.
            g_object_get(certificate.get(), "certificate", &der, nullptr);
            if (!der) return fail("that is not a certificate");
            GStr digest(g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
            g_byte_array_unref(der);
            // GLib writes the digest as 64 lowercase hex digits and the comparison is exact, so
            // sha256 must come in that form, without colons or capitals.
            if (!digest || sha256 != digest.get()) return fail("that is not the certificate that was trusted");
            webkit_web_context_allow_tls_certificate_for_host(all.context, certificate.get(), host.c_str());
            return true;
        });
        if (!r) return fail(r.error());
        return {};
    }

private:
    Status on_window(std::string_view label, std::function<void(WindowRecord&)> fn) {
        // Owns the label and fn, since the caller's string_view may be gone by the time a delayed
        // closure runs. The bool it returns carries no meaning beyond success.
        auto r = on_main_wait<bool>([this, label = std::string(label), fn = std::move(fn)]() -> Result<bool> {
            WindowRecord* w = all.registry.find(label);
            if (!w) return fail("there is no window " + label);
            fn(*w);
            return true;
        });
        if (!r) return fail(r.error());
        return {};
    }
};

}  // namespace

std::shared_ptr<Windows> make_windows() { return std::make_shared<GtkWindows>(); }

// Only reads Core::windows: run_loop set it before anything could get here.
AppWindows& windows_of(const App& app) { return static_cast<GtkWindows&>(*app.core().windows).all; }

void refresh_window_states(const App& app) {
    // windows_of dereferences the pointer unchecked, so this must come first.
    if (!app.core().windows) return;
    windows_of(app).registry.each([](const std::string&, WindowRecord& w) { refresh_window(w); });
}

void on_close_request(const App& app, std::string_view label, std::function<bool()> keep) {
    // An unknown label is ignored, and a later call for the same window replaces the earlier keep.
    if (WindowRecord* w = windows_of(app).registry.find(label)) w->keep_on_close = std::move(keep);
}

}  // namespace shell
