// The window's keys and mouse buttons, zoom, print and fullscreen.
//
// A key first goes to the page: WebKit hands it to the web process and, when
// the page did not take it (no preventDefault, no editing), sends it through
// GTK once more with the web view letting it pass. Shortcuts act on that
// second pass, in a handler that runs after the view's own, so a page that
// keeps a key for itself keeps it (quit and the history keys excepted, see
// acts_before_the_page).
#include "window/conventions.hpp"

#include "shell/gobject.hpp"

#include <gdk/gdkkeysyms.h>

#include <array>
#include <cmath>
#include <memory>

namespace shell {

namespace {

// The zoom steps browsers have taught users, from a third to three times.
constexpr std::array<double, 13> ZOOM_STEPS{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Smooth-scrolling devices report fractions of a wheel notch; one zoom step
// per whole notch, so a touchpad does not race through every step at once.
constexpr double WHEEL_NOTCH = 1.0;

enum class Action {
    None, Reload, ReloadBypassingCache, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Find, FindNext,
    FindPrevious, Print, Fullscreen, Close, Quit,
};

struct Conventions {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    FindBar find;
    std::function<void()> quit;
    std::function<double(const std::string&)> zoom_for;
    std::function<void(const std::string&, double)> zoom_changed;
    bool fullscreen = false;
    double wheel = 0;  // smooth-scroll delta not yet turned into a zoom step
};

// The key as a Latin layout would read it, so that Ctrl+F is Ctrl+F on a
// Cyrillic or Greek layout too.
guint latin_keyval(const GdkEventKey* e) {
    guint keyval = gdk_keyval_to_lower(e->keyval);
    if (e->group == 0 || gdk_keyval_to_unicode(keyval) < 0x80) return keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
    guint latin = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, GdkModifierType(e->state), 0, &latin,
                                            nullptr, nullptr, nullptr))
        return gdk_keyval_to_lower(latin);
    return keyval;
}

Action action_for(const GdkEventKey* e) {
    const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
    const bool none = mods == 0, shift = mods == GDK_SHIFT_MASK, alt = mods == GDK_MOD1_MASK;
    const bool ctrl = mods == GDK_CONTROL_MASK, ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    switch (latin_keyval(e)) {
    case GDK_KEY_F5: return none ? Action::Reload : shift || ctrl ? Action::ReloadBypassingCache : Action::None;
    case GDK_KEY_r: return ctrl ? Action::Reload : ctrl_shift ? Action::ReloadBypassingCache : Action::None;
    case GDK_KEY_Left: return alt ? Action::Back : Action::None;
    case GDK_KEY_Right: return alt ? Action::Forward : Action::None;
    case GDK_KEY_Back: return none ? Action::Back : Action::None;
    case GDK_KEY_Forward: return none ? Action::Forward : Action::None;
    // Plus is a shifted key on most layouts, so Ctrl+Shift is the same key.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: return ctrl || ctrl_shift ? Action::ZoomIn : Action::None;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: return ctrl || ctrl_shift ? Action::ZoomOut : Action::None;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert: return ctrl ? Action::ZoomReset : Action::None;
    case GDK_KEY_f: return ctrl ? Action::Find : Action::None;
    case GDK_KEY_F3: return none ? Action::FindNext : shift ? Action::FindPrevious : Action::None;
    case GDK_KEY_g: return ctrl ? Action::FindNext : ctrl_shift ? Action::FindPrevious : Action::None;
    case GDK_KEY_p: return ctrl ? Action::Print : Action::None;
    case GDK_KEY_F11: return none ? Action::Fullscreen : Action::None;
    case GDK_KEY_w: return ctrl ? Action::Close : Action::None;
    case GDK_KEY_q: return ctrl ? Action::Quit : Action::None;
    default: return Action::None;
    }
}

}  // namespace

bool is_quit_key(const GdkEventKey* e) { return action_for(e) == Action::Quit; }

bool is_reload_key(const GdkEventKey* e) {
    Action action = action_for(e);
    return action == Action::Reload || action == Action::ReloadBypassingCache;
}

namespace {

void set_zoom(Conventions& c, double level) {
    if (std::abs(webkit_web_view_get_zoom_level(c.view) - level) < 1e-6) return;
    webkit_web_view_set_zoom_level(c.view, level);
    const char* uri = webkit_web_view_get_uri(c.view);
    if (c.zoom_changed && uri) c.zoom_changed(uri, level);
}

void zoom_step(Conventions& c, int direction) {
    double now = webkit_web_view_get_zoom_level(c.view);
    double next = now;
    if (direction > 0) {
        for (double step : ZOOM_STEPS)
            if (step > now + 1e-6) { next = step; break; }
    } else {
        for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
            if (*it < now - 1e-6) { next = *it; break; }
    }
    set_zoom(c, next);
}

// Printing runs its own dialog loop; it starts from the main loop rather than
// from inside WebKit's key delivery.
void print(Conventions& c) {
    auto view = std::make_shared<Obj<WebKitWebView>>(Obj<WebKitWebView>::ref(c.view));
    auto window = std::make_shared<Obj<GtkWindow>>(Obj<GtkWindow>::ref(c.window));
    later([view, window] {
        if (!gtk_widget_get_visible(GTK_WIDGET(window->get()))) return;
        Obj<WebKitPrintOperation> op = Obj<WebKitPrintOperation>::adopt(webkit_print_operation_new(view->get()));
        webkit_print_operation_run_dialog(op.get(), window->get());
    });
}

void act(Conventions& c, Action action) {
    switch (action) {
    case Action::None: return;
    case Action::Reload: webkit_web_view_reload(c.view); return;
    case Action::ReloadBypassingCache: webkit_web_view_reload_bypass_cache(c.view); return;
    case Action::Back:
        if (webkit_web_view_can_go_back(c.view)) webkit_web_view_go_back(c.view);
        return;
    case Action::Forward:
        if (webkit_web_view_can_go_forward(c.view)) webkit_web_view_go_forward(c.view);
        return;
    case Action::ZoomIn: zoom_step(c, +1); return;
    case Action::ZoomOut: zoom_step(c, -1); return;
    case Action::ZoomReset: set_zoom(c, 1.0); return;
    case Action::Find: find_open(c.find); return;
    case Action::FindNext:
        if (!find_has_text(c.find)) find_open(c.find);
        else find_next(c.find);
        return;
    case Action::FindPrevious:
        if (!find_has_text(c.find)) find_open(c.find);
        else find_previous(c.find);
        return;
    case Action::Print: print(c); return;
    case Action::Fullscreen:
        if (c.fullscreen) gtk_window_unfullscreen(c.window);
        else gtk_window_fullscreen(c.window);
        return;
    // As the window's close button: the close request decides.
    case Action::Close: gtk_window_close(c.window); return;
    case Action::Quit:
        if (c.quit) c.quit();
        return;
    }
}

// A page cannot hold the user in the app. And WebKit's own default for
// Alt+arrow scrolls the page and reports the key as taken whether or not the
// page wanted it, so the history keys could never pass: they act first.
bool acts_before_the_page(Action action) {
    return action == Action::Quit || action == Action::Back || action == Action::Forward;
}

// Every key reaches the window first.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto& c = *static_cast<Conventions*>(data);
    Action action = action_for(e);
    if (acts_before_the_page(action)) {
        act(c, action);
        return TRUE;
    }
    // A page that does not answer would never hand the key back.
    if ((action == Action::Reload || action == Action::ReloadBypassingCache) &&
        !webkit_web_view_get_is_web_process_responsive(c.view)) {
        reload_stuck_page(c.view);
        return TRUE;
    }
    // The page sees the key first; the view's after-handler acts if it passes.
    if (gtk_window_get_focus(c.window) == GTK_WIDGET(c.view)) return FALSE;
    // The find bar (or nothing) has the focus: shortcuts act at once.
    if (action == Action::None) return FALSE;
    act(c, action);
    return TRUE;
}

// The second pass of a key the page let through.
gboolean on_view_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto& c = *static_cast<Conventions*>(data);
    Action action = action_for(e);
    if (action == Action::None) return FALSE;
    act(c, action);
    return TRUE;
}

// The mouse's back and forward buttons.
gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto& c = *static_cast<Conventions*>(data);
    if (e->type != GDK_BUTTON_PRESS) return FALSE;
    if (e->button == 8) act(c, Action::Back);
    else if (e->button == 9) act(c, Action::Forward);
    else return FALSE;
    return TRUE;
}

// Ctrl with the wheel zooms.
gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto& c = *static_cast<Conventions*>(data);
    if ((e->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    switch (e->direction) {
    case GDK_SCROLL_UP: zoom_step(c, +1); break;
    case GDK_SCROLL_DOWN: zoom_step(c, -1); break;
    case GDK_SCROLL_SMOOTH:
        c.wheel += e->delta_y;
        while (c.wheel <= -WHEEL_NOTCH) { zoom_step(c, +1); c.wheel += WHEEL_NOTCH; }
        while (c.wheel >= WHEEL_NOTCH) { zoom_step(c, -1); c.wheel -= WHEEL_NOTCH; }
        break;
    default: break;
    }
    return TRUE;
}

// Each page shows at the level kept for its site. Set from the load's start
// (the view then reports the address being loaded), so the new page's first
// layout and scripts already see it; again at a redirect and at the commit,
// where the address may have changed.
void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& c = *static_cast<Conventions*>(data);
    if (event == WEBKIT_LOAD_FINISHED || !c.zoom_for) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return;
    c.wheel = 0;
    double level = c.zoom_for(uri);
    if (std::abs(webkit_web_view_get_zoom_level(view) - level) > 1e-6) webkit_web_view_set_zoom_level(view, level);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    static_cast<Conventions*>(data)->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

}  // namespace

GtkWidget* add_conventions(const App& app, GtkWindow* window, WebKitWebView* view, const WindowConfig& config) {
    auto* c = new Conventions{
        .window = window,
        .view = view,
        .find = {},
        .quit = config.quit,
        .zoom_for = config.zoom_for,
        .zoom_changed = config.zoom_changed,
    };
    g_object_set_data_full(G_OBJECT(window), "shell-conventions", c,
                           [](gpointer p) { delete static_cast<Conventions*>(p); });
    GtkWidget* content = build_find_bar(c->find, view);

    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), c);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), c);
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_view_key), c);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), c);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), c);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), c);
    // The view may outlive the window by a reference someone else holds; its
    // signals must not reach this record once the window is gone.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* c = static_cast<Conventions*>(data);
                         g_signal_handlers_disconnect_by_data(c->view, c);
                         g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(c->view), &c->find);
                     }), c);
    add_page_dialogs(app, view, config.quit);
    add_unresponsive_offer(app, window, view);
    return content;
}

}  // namespace shell
