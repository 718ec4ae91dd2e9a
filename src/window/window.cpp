// A window with one web view: made, wired and shown; closed on request or
// kept; a question asked over it; the app's icon for all of them.
#include "window/window.hpp"

#include "page/page_api.hpp"
#include "shell/gobject.hpp"
#include "window/conventions.hpp"
#include "window/engine.hpp"
#include "window/loop.hpp"
#include "window/window_record.hpp"

#include <sys/random.h>

#include <memory>
#include <utility>

namespace shell {

namespace {

// Draws 24 random bytes from the kernel and spells them as 48 hex digits. create_window keeps the
// result on the record and builds the page API script with it, so each window has its own.
std::string random_token() {
    unsigned char bytes[24];
    size_t got = 0;
    // getrandom may give fewer bytes than asked for, or -1 when a signal interrupts it. Only a
    // positive count moves got forward, so the loop asks again for just the rest: after 10 bytes,
    // for the remaining 14.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, and a leading zero is kept: 0xa7 gives "a7" and 0x05 gives "05", so the
        // length does not vary.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Runs when the user asks to close the window. TRUE stops GTK there and the window stays; FALSE,
// also the answer when no keep_on_close is set, lets GTK destroy it, which runs the "destroy"
// handler that create_window connects.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    refresh_window(*w);
    return w->keep_on_close && w->keep_on_close() ? TRUE : FALSE;
}

}  // namespace

// Builds in a fixed order: the record, the scripts and settings, the view, the window around it,
// then the first load and the showing. A taken label is the one failure reported, and it comes
// before any GTK or WebKit object is made, so there is nothing to undo.
Status create_window(const App& app, WindowConfig config) {
    // Copied first, as config is moved into the record below while the label is still needed as
    // the registry's key and in the error text.
    std::string label = config.label;
    auto record = std::make_unique<WindowRecord>(app);
    record->config = std::move(config);
    // The registry takes the record before there is a window to go with it;
    // nothing reads it until this function has made one.
    WindowRecord* w = windows_of(app).registry.add(label, std::move(record));
    if (!w) return fail("a window labelled " + label + " exists already");
    w->token = random_token();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string api = page_api_script(w->token);
    // The page API goes in ahead of the app's own page script, which may be empty and is then left
    // out.
    for (const std::string* source : {&api, &w->config.page_script}) {
        if (source->empty()) continue;
        // At document start the script runs before the page's own scripts. Top frame only: an
        // embedded frame does not get the script made with the token.
        WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager holds its own reference to the script, so this one is given back.
        webkit_user_script_unref(script);
    }

    // The engine's slowing of a hidden page's timers stays on: a site
    // hidden in the tray still hears a WebSocket message or an answered
    // fetch at once, and notices news a poll of once a second finds within
    // about two seconds instead of one, while its page wakes no more often
    // than a hidden page in a browser (bench/hidden).
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Calls: the engine asks before a page gets a camera, a microphone or the
    // screen, and the window passes the question on.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    // The policy is set on the settings before the view is made, so the view starts with it.
    if (!engine::composite_pages())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The first window's call to web_context makes the shared context; later windows get the same
    // one. The context and the content manager can be given to a view only while it is
    // constructed, hence the properties here and no setters afterwards.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app),
                                           "user-content-manager", content, "settings", settings, nullptr));
    // The view keeps references of its own to both objects; these two calls end the ones held
    // since their creation.
    g_object_unref(settings);
    g_object_unref(content);
    // The handlers carry the bare pointer w. The registry holds each record through a unique_ptr,
    // so adding or removing other windows does not move this one.
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), w);
    g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_page_message), w);
    // window.open without a page script of the app's own ends here.
    g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }), nullptr);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_crash), w);
    g_signal_connect(w->view, "authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request,
                                                             gpointer data) -> gboolean {
                         auto* w = static_cast<WindowRecord*>(data);
                         // Only a proxy's question goes to the app, and only if it gave a
                         // proxy_login. FALSE leaves the others, such as a site's own login, to
                         // WebKit's default handling.
                         if (!webkit_authentication_request_is_for_proxy(request) || !w->config.proxy_login) return FALSE;
                         const char* host = webkit_authentication_request_get_host(request);
                         // Held until answered: the question may be the user's.
                         auto held = std::make_shared<Obj<WebKitAuthenticationRequest>>(
                             Obj<WebKitAuthenticationRequest>::ref(request));
                         // The callback may answer now or much later. It shares ownership of the
                         // request through held, a shared_ptr because a std::function must be
                         // copyable. The retry flag says that an earlier login was turned down, so
                         // the app can tell the user.
                         w->config.proxy_login(
                             host ? host : "", int(webkit_authentication_request_get_port(request)),
                             webkit_authentication_request_is_retry(request) != FALSE,
                             [held](WindowConfig::Login login) {
                                 // An empty login means that nobody gave one: the request is
                                 // cancelled, not left waiting.
                                 if (!login) {
                                     webkit_authentication_request_cancel(held->get());
                                     return;
                                 }
                                 // With no persistence WebKit does not store the login. The
                                 // credential is only lent to the authenticate call and is freed
                                 // right after it.
                                 WebKitCredential* credential = webkit_credential_new(
                                     login->first.c_str(), login->second.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
                                 webkit_authentication_request_authenticate(held->get(), credential);
                                 webkit_credential_free(credential);
                             });
                         // TRUE claims the request, and WebKit waits for the callback above to
                         // authenticate or cancel it.
                         return TRUE;
                     }), w);
    // Before the page has the key: the word it starts is checked already.
    g_signal_connect(w->view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer data) -> gboolean {
                         // Called at every key, but only the first call does the work:
                         // check_spelling sets a flag shared by all windows and returns early once
                         // it is set. FALSE then passes the key on to the page.
                         check_spelling(static_cast<WindowRecord*>(data)->app);
                         return FALSE;
                     }), w);
    // print() of any frame, with or without a user's gesture, ends here;
    // only the top frame's reaches the dialog, through the page API.
    g_signal_connect(w->view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                         return TRUE;
                     }), nullptr);
    // TRUE says the notification is dealt with, so WebKit does not show one of its own.
    g_signal_connect(w->view, "show-notification",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNotification*, gpointer) -> gboolean { return TRUE; }), nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), w->config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), w->config.width, w->config.height);
    // One limit is enough to set the hint; the other is then passed as configured. With a minimum
    // of 400 by 0, only the width is held.
    if (w->config.min_width > 0 || w->config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = w->config.min_width;
        hints.min_height = w->config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A GtkWindow takes a single child, so whatever add_conventions returns is the window's whole
    // content.
    gtk_container_add(GTK_CONTAINER(w->window), add_conventions(app, GTK_WINDOW(w->window), w->view, w->config));
    paint_background(*w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* w = static_cast<WindowRecord*>(data);
                         // The record goes with the registry's entry: what
                         // follows needs only the app.
                         App app = w->app;
                         auto& registry = windows_of(app).registry;
                         // This frees the record, so w must not be used after it. The label passed
                         // in lives inside that record, which works because the registry reads it
                         // only to find the entry, before erasing it.
                         registry.remove(w->config.label);
                         // Empty means that this was the last window.
                         if (registry.empty()) request_idle_exit(app);
                     }), w);

    // first_page is optional and may answer with an empty string. In both cases the configured
    // address loads below and first_decided stays false.
    std::string first = w->config.first_page ? w->config.first_page(w->config.address) : std::string();
    // Answered now, it is not asked again.
    w->first_decided = !first.empty();
    // Loading starts only after the handlers are connected, so the first page passes through
    // on_decide, on_load and on_load_failed like any later one.
    webkit_web_view_load_uri(w->view, (first.empty() ? w->config.address : first).c_str());
    restore_and_show(*w);
    return {};
}

namespace {

// A question over the window, its title naming it in the window list too.
GtkWidget* question_dialog(const WindowRecord& w, const std::string& title, const std::string& detail) {
    // The title goes in as an argument to "%s", so a percent sign in it is plain text. The dialog
    // is destroyed with its window, and ask and ask_login count on that to answer when the window
    // goes first.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    return dialog;
}

}  // namespace

// Yes gives true and no gives false. Escape, closing the dialog, or the window going away gives
// nullopt, as does an unknown label, for which answer runs before ask returns.
void ask(const App& app, std::string_view label, const Question& question,
         std::function<void(std::optional<bool>)> answer) {
    WindowRecord* w = windows_of(app).registry.find(label);
    if (!w) {
        answer(std::nullopt);
        return;
    }
    GtkWidget* dialog = question_dialog(*w, question.title, question.detail);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.no.c_str(), GTK_RESPONSE_REJECT, question.yes.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // An Enter meant for the page must not say yes.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    using Answer = std::function<void(std::optional<bool>)>;
    // Owned by the signal connection: the notify function below deletes it once the dialog and its
    // handlers are gone.
    auto* held = new Answer(std::move(answer));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* fn = static_cast<Answer*>(data);
                              std::optional<bool> said;
                              // Escape or the close button arrives as another response code, and
                              // said then stays empty.
                              if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
                                  said = response == GTK_RESPONSE_ACCEPT;
                              // The function is taken out of held before it is called. Destroying
                              // the dialog next runs the notify function, which would otherwise
                              // answer a second time.
                              if (*fn) std::exchange(*fn, nullptr)(said);
                              gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, [](gpointer data, GClosure*) {
                              auto* fn = static_cast<Answer*>(data);
                              // Still set only if no response came, as when the dialog was
                              // destroyed along with its window.
                              if (*fn) (*fn)(std::nullopt);
                              delete fn;
                          }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Answers in the same way as ask, with a name and password in place of yes. Cancel, Escape and a
// vanished window all give nullopt; Sign In with blank fields still gives a pair, of two empty
// strings.
void ask_login(const App& app, std::string_view label, const LoginQuestion& question,
               std::function<void(std::optional<std::pair<std::string, std::string>>)> answer) {
    WindowRecord* w = windows_of(app).registry.find(label);
    if (!w) {
        answer(std::nullopt);
        return;
    }
    // On a retry the error stands on a line of its own above the detail.
    GtkWidget* dialog = question_dialog(
        *w, question.title, question.error.empty() ? question.detail : question.error + "\n" + question.detail);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_REJECT, "_Sign In", GTK_RESPONSE_ACCEPT, nullptr);
    // Unlike in ask, Enter accepts: both entries activate the default button, so Enter in either
    // field signs in.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_widget_set_margin_start(grid, 12);
    gtk_widget_set_margin_end(grid, 12);
    // Each field is named by its label, for a screen reader too.
    auto field = [grid](const char* text, int row, bool visible) {
        GtkWidget* name = gtk_label_new_with_mnemonic(text);
        gtk_widget_set_halign(name, GTK_ALIGN_END);
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(entry), visible ? TRUE : FALSE);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_hexpand(entry, TRUE);
        // Ties the underlined letter to the field: Alt+P moves to the password.
        gtk_label_set_mnemonic_widget(GTK_LABEL(name), entry);
        gtk_grid_attach(GTK_GRID(grid), name, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
        return entry;
    };
    GtkWidget* user = field("_User name", 0, true);
    GtkWidget* password = field("_Password", 1, false);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    // Showing the dialog does not show children added to it, so the grid and its fields are shown
    // here.
    gtk_widget_show_all(grid);
    gtk_widget_grab_focus(user);
    // The entries belong to the dialog. These pointers hold only while it lives, so they are read
    // in the response handler before it destroys the dialog, and not in the notify function.
    struct Asked {
        std::function<void(std::optional<std::pair<std::string, std::string>>)> answer;
        GtkWidget* user;
        GtkWidget* password;
    };
    auto* held = new Asked{std::move(answer), user, password};
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                              auto* asked = static_cast<Asked*>(data);
                              WindowConfig::Login said;
                              // The texts are copied into strings because GTK returns the entries'
                              // own buffers, which go with the dialog.
                              if (response == GTK_RESPONSE_ACCEPT)
                                  said = std::make_pair(std::string(gtk_entry_get_text(GTK_ENTRY(asked->user))),
                                                        std::string(gtk_entry_get_text(GTK_ENTRY(asked->password))));
                              // Emptied before the call, as in ask, so that the notify function
                              // does not answer again.
                              if (asked->answer) std::exchange(asked->answer, nullptr)(std::move(said));
                              gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          held, [](gpointer data, GClosure*) {
                              auto* asked = static_cast<Asked*>(data);
                              if (asked->answer) asked->answer(std::nullopt);
                              delete asked;
                          }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Prefers the icons in the program's resources, in as many sizes as load; one that fails to load
// is passed over. The raw pixels serve only when none loaded, and with neither the default is left
// unchanged.
void set_default_icon(const Settings& settings) {
    GList* icons = nullptr;
    for (const std::string& resource : settings.icon_resources)
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr))
            icons = g_list_append(icons, pixbuf);
    if (icons) {
        gtk_window_set_default_icon_list(icons);
        // GTK holds references of its own to the icons, so the list and ours are released.
        g_list_free_full(icons, g_object_unref);
        return;
    }
    const Icon& icon = settings.icon;
    if (icon.rgba.empty()) return;
    // Copies the pixels, and the pixbuf keeps the copy alive, so the icon does not depend on
    // settings afterwards.
    Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    // Four bytes a pixel with alpha, 8 bits a channel and no padding between rows: a 32 by 32 icon
    // has rows of 128 bytes, 4096 in all.
    Obj<GdkPixbuf> pixbuf = Obj<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace shell
