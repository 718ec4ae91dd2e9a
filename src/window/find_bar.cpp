// Find in page: a search bar above the view, driven by WebKit's find
// controller, with the number of matches beside the entry.
#include "window/conventions.hpp"

#include <gdk/gdkkeysyms.h>

#include <string>

namespace shell {

namespace {

// Counting stops here: a one-letter search in a long page would otherwise
// walk every match on each keystroke.
constexpr guint MAX_MATCHES = 1000;
constexpr guint32 FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

constexpr const char* NO_MATCHES = "No matches";
constexpr const char* ONE_MATCH = "1 match";
constexpr const char* MATCHES = "%u matches";
constexpr const char* TOO_MANY_MATCHES = "More than %u matches";
constexpr const char* PREVIOUS_TOOLTIP = "Previous match (Shift+Enter)";
constexpr const char* NEXT_TOOLTIP = "Next match (Enter)";

WebKitFindController* controller(const FindBar& f) { return webkit_web_view_get_find_controller(f.view); }

std::string text_of(const FindBar& f) { return f.entry ? gtk_entry_get_text(GTK_ENTRY(f.entry)) : ""; }

std::string count_text(guint n) {
    auto printed = [](const char* format, guint value) {
        char* t = g_strdup_printf(format, value);
        std::string out(t);
        g_free(t);
        return out;
    };
    if (n == 0) return NO_MATCHES;
    if (n == 1) return ONE_MATCH;
    // The controller reports G_MAXUINT when it stopped counting.
    if (n > MAX_MATCHES) return printed(TOO_MANY_MATCHES, MAX_MATCHES);
    return printed(MATCHES, n);
}

void show_count(FindBar& f, guint n) {
    if (f.count) gtk_label_set_text(GTK_LABEL(f.count), count_text(n).c_str());
}

void search(FindBar& f) {
    std::string text = text_of(f);
    if (text.empty()) {
        webkit_find_controller_search_finish(controller(f));
        gtk_label_set_text(GTK_LABEL(f.count), "");
        f.searching = false;
        return;
    }
    f.searching = true;
    webkit_find_controller_search(controller(f), text.c_str(), FIND_OPTIONS, MAX_MATCHES);
    webkit_find_controller_count_matches(controller(f), text.c_str(), FIND_OPTIONS, MAX_MATCHES);
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto& f = *static_cast<FindBar*>(data);
    bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter;
    if (!enter) return FALSE;
    if ((e->state & gtk_accelerator_get_default_mod_mask()) == GDK_SHIFT_MASK) find_previous(f);
    else find_next(f);
    return TRUE;
}

GtkWidget* arrow_button(const char* icon, const char* tooltip, void (*step)(FindBar&), FindBar& f) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(b, tooltip);
    gtk_widget_set_focus_on_click(b, FALSE);
    g_object_set_data(G_OBJECT(b), "step", reinterpret_cast<gpointer>(step));
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         auto step = reinterpret_cast<void (*)(FindBar&)>(g_object_get_data(G_OBJECT(b), "step"));
                         step(*static_cast<FindBar*>(data));
                     }), &f);
    return b;
}

// The bar's widgets are made when first asked for: a window that never
// searches never loads or styles them.
void make_bar(FindBar& f) {
    f.bar = gtk_search_bar_new();
    f.entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(f.entry), 30);
    f.count = gtk_label_new("");
    gtk_widget_set_margin_start(f.count, 6);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(linked), GTK_STYLE_CLASS_LINKED);
    gtk_container_add(GTK_CONTAINER(linked), f.entry);
    gtk_container_add(GTK_CONTAINER(linked), arrow_button("go-up-symbolic", PREVIOUS_TOOLTIP, find_previous, f));
    gtk_container_add(GTK_CONTAINER(linked), arrow_button("go-down-symbolic", NEXT_TOOLTIP, find_next, f));
    gtk_container_add(GTK_CONTAINER(row), linked);
    gtk_container_add(GTK_CONTAINER(row), f.count);
    gtk_container_add(GTK_CONTAINER(f.bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(f.bar), GTK_ENTRY(f.entry));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(f.bar), TRUE);

    g_signal_connect(f.entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                         search(*static_cast<FindBar*>(data));
                     }), &f);
    g_signal_connect(f.entry, "key-press-event", G_CALLBACK(on_entry_key), &f);
    g_signal_connect(f.entry, "next-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                         find_next(*static_cast<FindBar*>(data));
                     }), &f);
    g_signal_connect(f.entry, "previous-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                         find_previous(*static_cast<FindBar*>(data));
                     }), &f);
    // Esc in the entry and the bar's close button both end the search mode.
    g_signal_connect(f.bar, "notify::search-mode-enabled", G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer data) {
                         if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) find_close(*static_cast<FindBar*>(data));
                     }), &f);
    gtk_box_pack_start(GTK_BOX(f.box), f.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(f.box), f.bar, 0);
    gtk_widget_show_all(f.bar);
}

}  // namespace

GtkWidget* build_find_bar(FindBar& f, WebKitWebView* view) {
    f.view = view;
    WebKitFindController* fc = controller(f);
    g_signal_connect(fc, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint n, gpointer data) {
                         show_count(*static_cast<FindBar*>(data), n);
                     }), &f);
    g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                         show_count(*static_cast<FindBar*>(data), 0);
                     }), &f);

    f.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(f.box), GTK_WIDGET(view), TRUE, TRUE, 0);
    return f.box;
}

void find_open(FindBar& f) {
    if (!f.bar) make_bar(f);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(f.bar), TRUE);
    // Opened again on the last text: its matches show again.
    if (!f.searching && !text_of(f).empty()) search(f);
    // A new bar is laid out only on the next frame, but the release of the
    // keys that opened it comes to the focus first, and GTK gives no event
    // to a widget not yet realized.
    gtk_widget_realize(f.entry);
    gtk_widget_grab_focus(f.entry);
    gtk_editable_select_region(GTK_EDITABLE(f.entry), 0, -1);
}

void find_next(FindBar& f) {
    if (text_of(f).empty()) return;
    if (f.searching) webkit_find_controller_search_next(controller(f));
    else search(f);
}

void find_previous(FindBar& f) {
    if (text_of(f).empty()) return;
    if (f.searching) webkit_find_controller_search_previous(controller(f));
    else search(f);
}

void find_close(FindBar& f) {
    if (!f.bar) return;
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(f.bar))) {
        // Turning the mode off lands here again through its notification.
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(f.bar), FALSE);
        return;
    }
    webkit_find_controller_search_finish(controller(f));
    f.searching = false;
    gtk_label_set_text(GTK_LABEL(f.count), "");
    gtk_widget_grab_focus(GTK_WIDGET(f.view));
}

bool find_has_text(const FindBar& f) { return !text_of(f).empty(); }

}  // namespace shell
