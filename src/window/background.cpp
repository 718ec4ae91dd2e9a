// The colour behind a window's pages.
#include "page/asset_origin.hpp"
#include "shell/gobject.hpp"
#include "window/window_record.hpp"

namespace shell {

// The window and the view take the application's colour before anything
// paints; a page of the web gets the engine's white, which pages that set no
// background of their own expect.
void paint_background(WindowRecord& w) {
    GdkRGBA colour;
    if (w.config.background.empty() || !gdk_rgba_parse(&colour, w.config.background.c_str())) return;
    webkit_web_view_set_background_color(w.view, &colour);
    Obj<GtkCssProvider> css = Obj<GtkCssProvider>::adopt(gtk_css_provider_new());
    std::string rule = "window { background-color: " + w.config.background + "; }";
    if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void paint_background_for(WindowRecord& w, const std::string& committed) {
    GdkRGBA colour;
    if (w.config.background.empty() || !gdk_rgba_parse(&colour, w.config.background.c_str())) return;
    auto page = url::parse(committed);
    if (!page || !is_asset_origin(*page)) colour = GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(w.view, &colour);
}

}  // namespace shell
