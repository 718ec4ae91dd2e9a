// The page's own dialogs (alert, confirm, prompt, leave page) as dialogs of
// the app, and the page's context menu without items for other windows.
#include "window/conventions.hpp"

#include "page/asset_origin.hpp"
#include "shell/gobject.hpp"
#include "url/url.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace shell {

namespace {

// A page may pass any length of text; a label of megabytes would stall the
// window while GTK lays it out. Past this many characters the text is cut.
constexpr glong MAX_DIALOG_TEXT = 2000;
constexpr const char* ELLIPSIS = "…";
constexpr const char* TITLE_SEPARATOR = " — ";

constexpr const char* OK = "_OK";
constexpr const char* CANCEL = "_Cancel";
constexpr const char* LEAVE_QUESTION = "Leave this page?";
constexpr const char* LEAVE_DETAIL = "Changes you made may not be saved.";
constexpr const char* LEAVE = "_Leave";
constexpr const char* STAY = "_Stay";
constexpr const char* SILENCE = "_Don't let this page show more dialogs";

// A page that opens dialog after dialog (an alert in a loop) holds the user:
// the next one comes at each Return. From the third dialog within this
// period of the first, the dialog offers to stop the page's dialogs until
// it next loads, as browsers do.
constexpr std::size_t FLOOD_DIALOGS = 3;
constexpr std::chrono::seconds FLOOD_PERIOD{10};

// The app has one window: nothing in the menu may ask for another.
constexpr std::array NEW_WINDOW_ACTIONS{
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,  WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

std::string bounded(const char* text) {
    if (!text) return {};
    if (!g_utf8_validate(text, -1, nullptr)) return {};
    if (g_utf8_strlen(text, MAX_DIALOG_TEXT + 1) <= MAX_DIALOG_TEXT) return text;
    const char* end = g_utf8_offset_to_pointer(text, MAX_DIALOG_TEXT);
    return std::string(text, end) + ELLIPSIS;
}

// A view's dialogs since its page last loaded. Lives on the view.
struct PageDialogs {
    App app;
    std::function<void()> quit;
    std::deque<std::chrono::steady_clock::time_point> opened;
    bool silenced = false;
};

// One open dialog: the page's script waits until it is answered.
struct Pending {
    WebKitScriptDialog* script;
    PageDialogs* page;
    // Held so that the page's record, which lives on the view, outlives
    // the dialog whatever order they go in.
    Obj<WebKitWebView> view;
    GtkWidget* entry = nullptr;
    GtkWidget* silence = nullptr;
    bool answered = false;
};

void answer(Pending& p, gint response) {
    if (p.answered) return;
    p.answered = true;
    if (p.silence && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.silence))) p.page->silenced = true;
    bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT;
    switch (webkit_script_dialog_get_dialog_type(p.script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(p.script, yes); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancel leaves the text unset, which the page reads as null.
        if (yes) webkit_script_dialog_prompt_set_text(p.script, gtk_entry_get_text(GTK_ENTRY(p.entry)));
        break;
    default: break;
    }
    webkit_script_dialog_close(p.script);
}

// Whether this dialog should offer to silence the page: a few came close
// together. The leave-page question is the user's doing and never counts.
bool in_a_flood(PageDialogs& page) {
    auto now = std::chrono::steady_clock::now();
    while (!page.opened.empty() && now - page.opened.front() > FLOOD_PERIOD) page.opened.pop_front();
    page.opened.push_back(now);
    return page.opened.size() >= FLOOD_DIALOGS;
}

// The quit and reload keys work while a dialog is up: the dialog holds the
// keyboard, and a page in a dialog loop would otherwise leave the user no
// key that acts. Reloading answers the dialog first, so the page's script
// returns before its page goes.
gboolean on_dialog_key(GtkWidget* dialog, GdkEventKey* e, gpointer data) {
    auto& p = *static_cast<Pending*>(data);
    if (is_quit_key(e)) {
        std::function<void()> quit = p.page->quit;
        gtk_widget_destroy(dialog);
        if (quit) quit();
        return TRUE;
    }
    if (is_reload_key(e)) {
        Obj<WebKitWebView> view = Obj<WebKitWebView>::ref(p.view.get());
        gtk_widget_destroy(dialog);
        webkit_web_view_reload(view.get());
        return TRUE;
    }
    return FALSE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data) {
    auto& page = *static_cast<PageDialogs*>(data);
    const App& app = page.app;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    const auto type = webkit_script_dialog_get_dialog_type(script);
    const bool leave = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // Answered as a dismissed dialog: alert returns, confirm is false, prompt
    // is null. From the main loop: WebKit ignores a close from inside this
    // handler, and the page would wait for ever.
    if (!leave && page.silenced) {
        webkit_script_dialog_ref(script);
        later([script] {
            webkit_script_dialog_close(script);
            webkit_script_dialog_unref(script);
        });
        return TRUE;
    }
    const bool offer_silence = !leave && in_a_flood(page);

    // Pages cannot word the leave-page question; the app asks its own.
    std::string message = leave ? LEAVE_QUESTION : bounded(webkit_script_dialog_get_message(script));
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", message.c_str());
    const char* address = webkit_web_view_get_uri(view);
    std::string title = page_dialog_title(app.settings().identity.product_name, address ? address : "");
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (leave) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", LEAVE_DETAIL);

    auto* pending = new Pending{webkit_script_dialog_ref(script), &page, Obj<WebKitWebView>::ref(view)};
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        gtk_dialog_add_button(GTK_DIALOG(dialog), OK, GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), STAY, GTK_RESPONSE_CANCEL, LEAVE, GTK_RESPONSE_OK, nullptr);
        // Staying loses nothing the user typed.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        pending->entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(pending->entry), bounded(initial).c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), pending->entry);
        gtk_widget_show(pending->entry);
        [[fallthrough]];
    }
    default:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), CANCEL, GTK_RESPONSE_CANCEL, OK, GTK_RESPONSE_OK, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        break;
    }

    if (offer_silence) {
        pending->silence = gtk_check_button_new_with_mnemonic(SILENCE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_container_add(GTK_CONTAINER(area), pending->silence);
        gtk_widget_show(pending->silence);
    }

    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_dialog_key), pending);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         answer(*static_cast<Pending*>(data), response);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }), pending);
    // Closed with its window, or by the page going away: the script stops
    // waiting with the answer "no".
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         answer(*p, GTK_RESPONSE_CANCEL);
                         webkit_script_dialog_unref(p->script);
                         delete p;
                     }), pending);
    gtk_widget_show(dialog);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        auto action = webkit_context_menu_item_get_stock_action(item);
        for (auto a : NEW_WINDOW_ACTIONS)
            if (action == a) drop.push_back(item);
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    return FALSE;
}

}  // namespace

std::string page_dialog_title(const std::string& app_name, const std::string& address) {
    auto u = url::parse(address);
    // The app's own pages and pages without a host speak as the app.
    if (!u || is_asset_origin(*u) || u->host().empty()) return app_name;
    return app_name + TITLE_SEPARATOR + u->host();
}

void add_page_dialogs(const App& app, WebKitWebView* view, std::function<void()> quit) {
    auto* page = new PageDialogs{.app = app, .quit = std::move(quit), .opened = {}, .silenced = false};
    g_object_set_data_full(G_OBJECT(view), "shell-page-dialogs", page,
                           [](gpointer p) { delete static_cast<PageDialogs*>(p); });
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), page);
    // A new page starts with its dialogs allowed and none counted.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         auto* page = static_cast<PageDialogs*>(data);
                         page->opened.clear();
                         page->silenced = false;
                     }), page);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell
