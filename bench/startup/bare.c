/* The engine's floor: a GtkWindow with one WebKitWebView loading an address.
 * Flags before the address, in any order: --sandbox runs the web process in
 * WebKit's sandbox, as the app's does; --script has every page run one line
 * of script before its own, as it does with any page API: the engine's cost
 * of running script at all, which a page of plain markup never pays;
 * --hide-on-close hides the window on a close request instead of ending, as
 * the app does when it goes to the tray. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean hide(GtkWidget *window, GdkEvent *event, gpointer data) {
    gtk_widget_hide(window);
    return TRUE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    gboolean sandbox = FALSE, script = FALSE, hide_on_close = FALSE;
    int i = 1;
    for (; i < argc && g_str_has_prefix(argv[i], "--"); i++) {
        if (g_str_equal(argv[i], "--sandbox")) sandbox = TRUE;
        else if (g_str_equal(argv[i], "--script")) script = TRUE;
        else if (g_str_equal(argv[i], "--hide-on-close")) hide_on_close = TRUE;
    }
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    GtkWidget *view = webkit_web_view_new();
    if (script) {
        WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        WebKitUserScript *user_script = webkit_user_script_new(
            "window.api = Object.freeze({ call(command, args) { return Promise.resolve([command, args]); } });",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), i < argc ? argv[i] : "about:blank");
    if (hide_on_close) g_signal_connect(window, "delete-event", G_CALLBACK(hide), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
