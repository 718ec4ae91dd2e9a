// A page that never returns to its event loop (a script in an endless loop)
// leaves the window drawn but dead: keys go to the page first and never come
// back. WebKit notices when a web process leaves an input event unanswered
// for a few seconds and says so; the window then offers, over itself, to
// wait or to reload. Reloading ends the stuck web process and loads the page again in
// a new one; the reload keys do the same at once (keys.cpp).
#include "window/conventions.hpp"

#include "shell/gobject.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace shell {

namespace {

// After "Wait", a page still stuck this long later is offered again.
constexpr std::chrono::seconds OFFER_AGAIN{20};

constexpr const char* STUCK = "The page is not responding";
constexpr const char* STUCK_DETAIL = "You can wait for it, or reload it.";
constexpr const char* WAIT = "_Wait";
constexpr const char* RELOAD = "_Reload";

// Lives on the view.
struct Offer {
    App app;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* dialog = nullptr;
    guint again = 0;
};

void close_offer(Offer& o) {
    if (o.again) g_source_remove(std::exchange(o.again, 0u));
    if (o.dialog) gtk_widget_destroy(o.dialog);  // clears o.dialog
}

void offer(Offer& o) {
    if (o.dialog || webkit_web_view_get_is_web_process_responsive(o.view)) return;
    o.dialog = gtk_message_dialog_new(o.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", STUCK);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(o.dialog), "%s", STUCK_DETAIL);
    const char* address = webkit_web_view_get_uri(o.view);
    std::string title = page_dialog_title(o.app.settings().identity.product_name, address ? address : "");
    gtk_window_set_title(GTK_WINDOW(o.dialog), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(o.dialog), WAIT, GTK_RESPONSE_CANCEL, RELOAD, GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(o.dialog), GTK_RESPONSE_OK);
    g_signal_connect(o.dialog, "key-press-event", G_CALLBACK(+[](GtkWidget* d, GdkEventKey* e, gpointer) -> gboolean {
                         if (!is_reload_key(e)) return FALSE;
                         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
                         return TRUE;
                     }), nullptr);
    g_signal_connect(o.dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto& o = *static_cast<Offer*>(data);
                         gtk_widget_destroy(GTK_WIDGET(d));
                         if (response == GTK_RESPONSE_OK) {
                             reload_stuck_page(o.view);
                             return;
                         }
                         o.again = g_timeout_add_seconds(guint(OFFER_AGAIN.count()), [](gpointer data) -> gboolean {
                             auto& o = *static_cast<Offer*>(data);
                             o.again = 0;
                             offer(o);
                             return G_SOURCE_REMOVE;
                         }, &o);
                     }), &o);
    g_signal_connect(o.dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Offer*>(data)->dialog = nullptr;
                     }), &o);
    gtk_widget_show(o.dialog);
}

void on_responsive(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& o = *static_cast<Offer*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) close_offer(o);
    else offer(o);
}

}  // namespace

void reload_stuck_page(WebKitWebView* view) {
    // Ending the process on purpose is no crash: the crash reloads leave it be.
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_reload(view);
}

void add_unresponsive_offer(const App& app, GtkWindow* window, WebKitWebView* view) {
    auto* o = new Offer{.app = app, .window = window, .view = view, .dialog = nullptr, .again = 0};
    g_object_set_data_full(G_OBJECT(view), "shell-unresponsive-offer", o, [](gpointer p) {
        auto* o = static_cast<Offer*>(p);
        close_offer(*o);
        delete o;
    });
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), o);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                                                   gpointer data) {
                         close_offer(*static_cast<Offer*>(data));
                     }), o);
    // The window goes before the view: its dialog and timer with it.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         close_offer(*static_cast<Offer*>(data));
                     }), o);
}

}  // namespace shell
