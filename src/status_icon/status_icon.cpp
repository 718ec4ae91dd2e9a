#include "status_icon/status_icon.hpp"

#include "shell/gobject.hpp"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

namespace shell {

namespace {

namespace sni {
constexpr const char* WATCHER_BUS = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* REGISTER = "RegisterStatusNotifierItem";
// Watchers that are handed a bus name look for the item at this path.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_NAME_PREFIX = "org.kde.StatusNotifierItem-";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* CATEGORY = "ApplicationStatus";
constexpr const char* STATUS = "Active";

constexpr const char* XML =
    "<node>"
    "  <interface name='org.kde.StatusNotifierItem'>"
    "    <property name='Category' type='s' access='read'/>"
    "    <property name='Id' type='s' access='read'/>"
    "    <property name='Title' type='s' access='read'/>"
    "    <property name='Status' type='s' access='read'/>"
    "    <property name='WindowId' type='i' access='read'/>"
    "    <property name='IconThemePath' type='s' access='read'/>"
    "    <property name='IconName' type='s' access='read'/>"
    "    <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='OverlayIconName' type='s' access='read'/>"
    "    <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='AttentionIconName' type='s' access='read'/>"
    "    <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='AttentionMovieName' type='s' access='read'/>"
    "    <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "    <property name='ItemIsMenu' type='b' access='read'/>"
    "    <property name='Menu' type='o' access='read'/>"
    "    <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "    <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "    <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "    <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>"
    "    <signal name='NewTitle'/>"
    "    <signal name='NewIcon'/>"
    "    <signal name='NewAttentionIcon'/>"
    "    <signal name='NewOverlayIcon'/>"
    "    <signal name='NewToolTip'/>"
    "    <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "  </interface>"
    "</node>";
}  // namespace sni

// Panels draw tray icons at 16 to 24 px, dense screens at up to twice that;
// a host picks the nearest size rather than scaling one of its own.
constexpr int PIXMAP_SIZES[] = {16, 22, 24, 32, 48, 64};
// A watcher that never answers must not leave the icon hidden for good: past
// this the registration counts as failed and the XEmbed icon stands in.
constexpr int REGISTER_TIMEOUT_MS = 5000;

// The XEmbed icon costs the main thread 4 to 50 ms to make (measured under
// load), all of it during start-up when no watcher is there. Older trays
// get it a moment later instead, once the window's first page is on its way.
constexpr guint FALLBACK_DELAY_MS = 1500;

// Which item a menu widget or dbusmenu item stands for.
constexpr const char* ITEM_KEY = "shell-tray-item";

struct TrayIcon {
    TrayConfig config;
    // Whether the display has an XEmbed tray for the stand-in to dock into.
    bool xembed = false;
    Obj<GDBusConnection> bus;
    std::string bus_name;
    guint object_id = 0;
    bool named = false;
    bool watcher = false;
    // Counts the watcher's comings and goings, so that the answer to a
    // registration sent to an earlier watcher is not taken for the current.
    unsigned generation = 0;
    Variant pixmaps;
    Obj<GdkPixbuf> image;

    Obj<DbusmenuServer> server;
    Obj<DbusmenuMenuitem> root;
    std::map<std::string, DbusmenuMenuitem*, std::less<>> items;

    bool fallback_wanted = false;
    guint fallback_timer = 0;
    Obj<GtkStatusIcon> fallback;
    Obj<GtkWidget> fallback_menu;
    std::map<std::string, GtkWidget*, std::less<>> fallback_items;
};

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

Obj<GdkPixbuf> pixbuf_of(const Icon& icon) {
    if (icon.rgba.empty() || icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != size_t(icon.width) * size_t(icon.height) * 4)
        return {};
    Bytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return Obj<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4));
}

// The item's image at every size, as ARGB32 in network byte order with
// straight alpha, the form the item protocol sends images in.
GVariant* pixmaps_of(GdkPixbuf* image) {
    if (!image) return empty_pixmaps();
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
    for (int size : PIXMAP_SIZES) {
        Obj<GdkPixbuf> scaled = Obj<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER));
        if (!scaled) continue;
        const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
        int stride = gdk_pixbuf_get_rowstride(scaled.get());
        int channels = gdk_pixbuf_get_n_channels(scaled.get());
        std::vector<guint8> argb;
        argb.reserve(size_t(size) * size_t(size) * 4);
        for (int y = 0; y < size; ++y) {
            const guint8* row = pixels + y * stride;
            for (int x = 0; x < size; ++x) {
                const guint8* p = row + x * channels;
                argb.push_back(channels == 4 ? p[3] : 255);
                argb.push_back(p[0]);
                argb.push_back(p[1]);
                argb.push_back(p[2]);
            }
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&all, "(ii@ay)", size, size, bytes);
    }
    return g_variant_builder_end(&all);
}

void report(TrayIcon* t, TrayEvent event) {
    if (t->config.on_event) t->config.on_event(event);
}

void choose(TrayIcon* t, const char* item) {
    if (item && t->config.on_menu) t->config.on_menu(item);
}

void emit(TrayIcon* t, const char* signal, GVariant* args = nullptr) {
    if (!t->bus || !t->object_id) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    g_dbus_connection_emit_signal(t->bus.get(), nullptr, sni::ITEM_PATH, sni::ITEM_INTERFACE, signal, args, nullptr);
}

// The XEmbed icon, for trays that predate the item protocol. Made only when
// no watcher takes the item, so a desktop with one never pays for it.
void on_fallback_item(GtkMenuItem* widget, gpointer data) {
    choose(static_cast<TrayIcon*>(data), static_cast<const char*>(g_object_get_data(G_OBJECT(widget), ITEM_KEY)));
}

GtkMenu* fallback_menu(TrayIcon* t);

gboolean on_fallback_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    MouseButton button = event->button == 1 ? MouseButton::Left : event->button == 2 ? MouseButton::Middle : MouseButton::Right;
    if (event->type == GDK_2BUTTON_PRESS) {
        report(t, {TrayEvent::Kind::DoubleClick, button, false});
        return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (event->button == 3 || (event->button == 1 && t->config.menu_on_left_click))
        gtk_menu_popup_at_pointer(fallback_menu(t), reinterpret_cast<GdkEvent*>(event));
    report(t, {TrayEvent::Kind::Click, button, false});
    return TRUE;
}

gboolean on_fallback_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    MouseButton button = event->button == 1 ? MouseButton::Left : event->button == 2 ? MouseButton::Middle : MouseButton::Right;
    report(static_cast<TrayIcon*>(data), {TrayEvent::Kind::Click, button, true});
    return TRUE;
}

// Made on the first click that asks for it, from the items as they are then.
GtkMenu* fallback_menu(TrayIcon* t) {
    if (!t->fallback_menu) {
        GtkWidget* menu = gtk_menu_new();
        t->fallback_menu = Obj<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(menu)));
        for (const MenuEntry& entry : t->config.menu) {
            GtkWidget* widget;
            if (entry.is_separator()) {
                widget = gtk_separator_menu_item_new();
            } else {
                if (entry.checked) {
                    widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *entry.checked);
                } else {
                    widget = gtk_menu_item_new_with_label(entry.text.c_str());
                }
                gtk_widget_set_sensitive(widget, entry.enabled);
                g_object_set_data_full(G_OBJECT(widget), ITEM_KEY, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_fallback_item), t);
                t->fallback_items[entry.id] = widget;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_widget_show_all(menu);
    }
    return GTK_MENU(t->fallback_menu.get());
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void make_fallback(TrayIcon* t) {
    if (!t->fallback) {
        t->fallback = Obj<GtkStatusIcon>::adopt(t->image ? gtk_status_icon_new_from_pixbuf(t->image.get())
                                                         : gtk_status_icon_new_from_icon_name(t->config.icon_name.c_str()));
        // No gtk_status_icon_set_name: on an icon already shown it unrealizes
        // and docks it again, and a tray still handling the first request
        // finds that window gone. Nor a title: it names the icon's own
        // top-level X window, which a window list would then take for a
        // second window of the app.
        gtk_status_icon_set_tooltip_text(t->fallback.get(), t->config.tooltip.c_str());
        g_signal_connect(t->fallback.get(), "button-press-event", G_CALLBACK(on_fallback_press), t);
        g_signal_connect(t->fallback.get(), "button-release-event", G_CALLBACK(on_fallback_release), t);
    }
    gtk_status_icon_set_visible(t->fallback.get(), TRUE);
}

void show_fallback(TrayIcon* t, bool visible) {
    // A Wayland session has no XEmbed tray to dock into: the icon lives as
    // the item alone, shown once a watcher takes it.
    if (!t->xembed) return;
    t->fallback_wanted = visible;
    if (t->fallback) {
        gtk_status_icon_set_visible(t->fallback.get(), visible);
    } else if (visible && !t->fallback_timer) {
        t->fallback_timer = g_timeout_add(FALLBACK_DELAY_MS, [](gpointer data) -> gboolean {
            auto* t = static_cast<TrayIcon*>(data);
            t->fallback_timer = 0;
            if (t->fallback_wanted) make_fallback(t);
            return G_SOURCE_REMOVE;
        }, t);
    }
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The item protocol.

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    // Answered first: a choice that ends the app must not leave the host
    // waiting for a reply that never comes.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view name = method;
    if (name == "Activate") {
        report(t, {TrayEvent::Kind::Click, MouseButton::Left, true});
    } else if (name == "SecondaryActivate") {
        report(t, {TrayEvent::Kind::Click, MouseButton::Middle, true});
    } else if (name == "ContextMenu") {
        report(t, {TrayEvent::Kind::Click, MouseButton::Right, true});
    } else if (name == "Scroll") {
        (void)params;
        report(t, {TrayEvent::Kind::Scroll, MouseButton::Middle, true});
    }
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError** error,
                 gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    std::string_view name = property;
    const TrayConfig& c = t->config;
    if (name == "Category") return g_variant_new_string(sni::CATEGORY);
    if (name == "Id") return g_variant_new_string(c.id.c_str());
    if (name == "Title") return g_variant_new_string(c.title.c_str());
    if (name == "Status") return g_variant_new_string(sni::STATUS);
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(c.icon_name.c_str());
    if (name == "IconPixmap") return g_variant_ref(t->pixmaps.get());
    if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), c.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(c.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(sni::MENU_PATH);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable ITEM_VTABLE = {on_method, on_get, nullptr, {}};

struct Registration {
    TrayIcon* tray;
    unsigned generation;
};

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Registration> r(static_cast<Registration*>(data));
    Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (r->generation != r->tray->generation) return;
    show_fallback(r->tray, !reply);
}

void try_register(TrayIcon* t) {
    if (!t->named || !t->watcher) return;
    g_dbus_connection_call(t->bus.get(), sni::WATCHER_BUS, sni::WATCHER_PATH, sni::WATCHER_INTERFACE, sni::REGISTER,
                           g_variant_new("(s)", t->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           REGISTER_TIMEOUT_MS, nullptr, on_registered, new Registration{t, t->generation});
}

void on_watcher(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    t->watcher = true;
    ++t->generation;
    try_register(t);
}

void on_watcher_gone(GDBusConnection*, const char*, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    t->watcher = false;
    ++t->generation;
    show_fallback(t, true);
}

void on_named(GDBusConnection*, const char*, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    t->named = true;
    try_register(t);
}

void on_name_lost(GDBusConnection*, const char*, gpointer data) {
    auto* t = static_cast<TrayIcon*>(data);
    t->named = false;
    ++t->generation;
    show_fallback(t, true);
}

void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
    // dbusmenu hands on a host's click whatever the item's state.
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    choose(static_cast<TrayIcon*>(data), static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_KEY)));
}

class StatusIcons : public Trays {
public:
    explicit StatusIcons(bool xembed) : xembed_(xembed) {}

    Status create(TrayConfig config) override {
        if (config.id.empty()) return fail("a tray icon needs an id");
        if (exists(config.id)) return fail("a tray icon with the id " + config.id + " exists already");
        // Watchers find an item at one fixed path on its bus name.
        if (!icons_.empty()) return fail("the app has a tray icon already");
        std::set<std::string, std::less<>> seen;
        for (const MenuEntry& e : config.menu)
            if (!e.is_separator() && !seen.insert(e.id).second) return fail("the tray menu has two items " + e.id);

        auto icon = std::make_unique<TrayIcon>();
        TrayIcon* t = icon.get();
        t->xembed = xembed_;
        t->config = std::move(config);
        t->image = pixbuf_of(t->config.icon);
        t->pixmaps = Variant(g_variant_ref_sink(pixmaps_of(t->image.get())));

        t->root = Obj<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(0));
        if (!t->root) return fail("the tray menu could not be made");
        for (const MenuEntry& entry : t->config.menu) {
            Obj<DbusmenuMenuitem> item = Obj<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
            if (!item) return fail("the tray menu could not be made");
            if (entry.is_separator()) {
                dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            } else {
                dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
                dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
                if (entry.checked) {
                    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                                   DBUSMENU_MENUITEM_TOGGLE_CHECK);
                    dbusmenu_menuitem_property_set_int(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                       *entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                      : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
                }
                g_object_set_data_full(G_OBJECT(item.get()), ITEM_KEY, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), t);
                t->items[entry.id] = item.get();
            }
            dbusmenu_menuitem_child_append(t->root.get(), item.get());
        }
        t->server = Obj<DbusmenuServer>::adopt(dbusmenu_server_new(sni::MENU_PATH));
        if (!t->server) return fail("the tray menu could not be made");
        dbusmenu_server_set_root(t->server.get(), t->root.get());

        // No session bus is no failure: the XEmbed icon needs none.
        t->bus = Obj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (t->bus) {
            GError* raw = nullptr;
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(sni::XML, nullptr);
            t->object_id = g_dbus_connection_register_object(t->bus.get(), sni::ITEM_PATH, node->interfaces[0],
                                                             &ITEM_VTABLE, t, nullptr, &raw);
            g_dbus_node_info_unref(node);
            GErr error(raw);
            if (!t->object_id) return fail(std::string("the tray icon could not be made: ") + error->message);
            t->bus_name = std::string(sni::ITEM_NAME_PREFIX) + std::to_string(getpid()) + "-1";
            g_bus_own_name_on_connection(t->bus.get(), t->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         on_named, on_name_lost, t, nullptr);
            g_bus_watch_name_on_connection(t->bus.get(), sni::WATCHER_BUS, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                           on_watcher_gone, t, nullptr);
        } else {
            show_fallback(t, true);
        }
        std::lock_guard lock(mu_);
        ids_.insert(t->config.id);
        icons_.emplace(t->config.id, std::move(icon));
        return {};
    }

    bool exists(std::string_view id) override {
        std::lock_guard lock(mu_);
        return ids_.contains(id);
    }

    Status set_tooltip(std::string_view id, std::string text) override {
        return on_icon(id, [text = std::move(text)](TrayIcon& t) {
            t.config.tooltip = text;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (t.fallback) gtk_status_icon_set_tooltip_text(t.fallback.get(), text.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
            emit(&t, "NewToolTip");
        });
    }

    Status set_item_text(std::string_view id, std::string_view item, std::string text) override {
        return on_item(id, item, [text = std::move(text)](TrayIcon& t, const std::string& item) {
            for (MenuEntry& e : t.config.menu)
                if (e.id == item) e.text = text;
            dbusmenu_menuitem_property_set(t.items.at(item), DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
            if (auto it = t.fallback_items.find(item); it != t.fallback_items.end())
                gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        });
    }

    Status set_item_enabled(std::string_view id, std::string_view item, bool enabled) override {
        return on_item(id, item, [enabled](TrayIcon& t, const std::string& item) {
            for (MenuEntry& e : t.config.menu)
                if (e.id == item) e.enabled = enabled;
            dbusmenu_menuitem_property_set_bool(t.items.at(item), DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
            if (auto it = t.fallback_items.find(item); it != t.fallback_items.end())
                gtk_widget_set_sensitive(it->second, enabled);
        });
    }

    Status set_item_checked(std::string_view id, std::string_view item, bool checked) override {
        return on_item(id, item, [checked](TrayIcon& t, const std::string& item) {
            for (MenuEntry& e : t.config.menu)
                if (e.id == item && e.checked) e.checked = checked;
            dbusmenu_menuitem_property_set_int(t.items.at(item), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                               checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            if (auto it = t.fallback_items.find(item); it != t.fallback_items.end() && GTK_IS_CHECK_MENU_ITEM(it->second)) {
                // Setting it by hand would report a choice the user never made.
                g_signal_handlers_block_by_func(it->second, reinterpret_cast<gpointer>(on_fallback_item), &t);
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
                g_signal_handlers_unblock_by_func(it->second, reinterpret_cast<gpointer>(on_fallback_item), &t);
            }
        });
    }

private:
    bool xembed_;
    Status on_icon(std::string_view id, std::function<void(TrayIcon&)> fn) {
        if (!exists(id)) return fail("there is no tray icon " + std::string(id));
        on_main([this, id = std::string(id), fn = std::move(fn)] {
            if (auto it = icons_.find(id); it != icons_.end()) fn(*it->second);
        });
        return {};
    }

    Status on_item(std::string_view id, std::string_view item, std::function<void(TrayIcon&, const std::string&)> fn) {
        {
            std::lock_guard lock(mu_);
            // The item ids never change once the icon exists, so they may be
            // read here under the lock that guards the registry.
            auto it = icons_.find(id);
            if (it == icons_.end()) return fail("there is no tray icon " + std::string(id));
            if (!it->second->items.contains(item)) return fail("the tray menu has no item " + std::string(item));
        }
        return on_icon(id, [fn = std::move(fn), item = std::string(item)](TrayIcon& t) { fn(t, item); });
    }

    std::mutex mu_;
    std::set<std::string, std::less<>> ids_;
    // Icons live until the process ends: their handlers hold plain pointers.
    std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> icons_;
};

}  // namespace

std::shared_ptr<Trays> make_trays(bool xembed) { return std::make_shared<StatusIcons>(xembed); }

}  // namespace shell
