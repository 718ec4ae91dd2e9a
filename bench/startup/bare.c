/* The engine's floor: a GtkWindow with one WebKitWebView loading an address.
 * With --sandbox first, the web process runs in WebKit's sandbox, as the
 * app's does. With --script next, every page runs one line of script before
 * its own, as it does with any page API: the engine's cost of running script
 * at all, which a page of plain markup never pays. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc > 2 && g_str_equal(argv[1], "--sandbox")) {
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
        argv++;
        argc--;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    GtkWidget *view = webkit_web_view_new();
    if (argc > 2 && g_str_equal(argv[1], "--script")) {
        WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        WebKitUserScript *script = webkit_user_script_new(
            "window.api = Object.freeze({ call(command, args) { return Promise.resolve([command, args]); } });",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        argv++;
        argc--;
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
