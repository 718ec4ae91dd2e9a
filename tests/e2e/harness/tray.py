"""Trays: a StatusNotifierWatcher on the test's bus, the items it sees, a
real tray host (a panel's systray) and an XEmbed tray."""

import subprocess
import sys
from pathlib import Path

from gi.repository import Gio, GLib

from conftest import PATIENCE, wait_for
from harness.bus import connect, end_process, typed


WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""


class Watcher:
    """A tray's StatusNotifierWatcher that takes registrations and remembers
    them, as a panel's watcher would before showing the items. It runs its
    own loop on a thread, so that it answers while a test waits; closing it
    drops its name, as a panel that quits does."""

    def __init__(self, bus_address):
        import threading
        self.items = []     # (sender, service) in arrival order
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        ready = threading.Event()

        def run():
            self.context.push_thread_default()
            self.bus = connect(bus_address)
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._on_call, self._on_get, None)
            self.owner = Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                                        lambda *a: ready.set(), None)
            self.loop.run()
            self.bus.close_sync(None)
            self.context.pop_thread_default()

        self.address = bus_address
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(PATIENCE):
            raise RuntimeError("the watcher did not get its name")

    def _on_call(self, _bus, sender, _path, _interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _on_get(self, _bus, _sender, _path, _interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", [s for _, s in self.items]),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    def registered(self):
        """The services registered so far, in order."""
        return [service for _, service in self.items]

    def wait_for_item(self, timeout=PATIENCE):
        """The item that registered first, as a host would reach it."""
        sender, service = wait_for(lambda: list(self.items), timeout, what="an item to register")[0]
        return TrayItem(self.client(), service if not service.startswith("/") else sender,
                        None if not service.startswith("/") else service)

    def client(self):
        if not hasattr(self, "_client"):
            self._client = connect(self.address)
        return self._client

    def close(self):
        def stop():
            Gio.bus_unown_name(self.owner)
            self.loop.quit()
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, stop)
        self.thread.join(10)


def name_has_owner(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class TrayItem:
    """A registered item as a tray host reads and drives it: its properties,
    its methods and its dbusmenu menu."""

    def __init__(self, bus, name, path=None):
        self.bus = bus
        # Watchers take a bus name (the item then lives at /StatusNotifierItem)
        # or an object path on the caller's connection.
        self.name = name
        self.path = path or "/StatusNotifierItem"

    def call(self, interface, method, args=None, path=None, reply_type=None):
        return self.bus.call_sync(self.name, path or self.path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def properties(self):
        """Every property as name -> (type, value)."""
        reply = self.call("org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)))
        props = reply.get_child_value(0)
        return {props.get_child_value(i).get_child_value(0).get_string():
                typed(props.get_child_value(i).get_child_value(1).get_variant())
                for i in range(props.n_children())}

    def tooltip(self):
        return self.properties()["ToolTip"][1][2]

    def activate(self, method="Activate", args=GLib.Variant("(ii)", (0, 0))):
        return self.call(ITEM, method, args)

    def menu_path(self):
        return self.properties()["Menu"][1]

    def layout(self):
        """The menu's entries under its root: a list of (id, {property: value})."""
        reply = self.call(DBUSMENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), path=self.menu_path())
        _, (_, _, children) = reply.unpack()
        return [(child[0], child[1]) for child in children]

    def item_id(self, label):
        ids = [i for i, props in self.layout() if props.get("label") == label]
        assert len(ids) == 1, f"{len(ids)} menu items labelled {label!r}"
        return ids[0]

    def click(self, label=None, item=None):
        """What a host sends when the user picks an entry of the menu."""
        item = self.item_id(label) if item is None else item
        self.call(DBUSMENU, "Event", GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)),
                  path=self.menu_path())


class TrayHost:
    """xfce4-panel with only its systray plugin: a real host of tray items
    under Xvfb, with no window manager. Its panel is 32 px high along the
    top of the screen and draws the first item at its left end."""

    CONFIG = Path(__file__).with_name("tray-host") / "xfce4-panel.xml"

    def __init__(self, display, bus_address, bus_config: Path, log: Path):
        # The panel reads its layout through xfconfd, which the bus starts
        # with the bus daemon's own settings folder.
        channels = bus_config / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        channels.mkdir(parents=True, exist_ok=True)
        (channels / "xfce4-panel.xml").write_bytes(self.CONFIG.read_bytes())
        self.display = display
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(
            ["xfce4-panel", "--disable-wm-check"],
            env={"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus_address, "XDG_CONFIG_HOME": str(bus_config),
                 "HOME": str(bus_config.parent), "NO_AT_BRIDGE": "1", "PATH": "/usr/bin:/bin"},
            stdout=self.log, stderr=subprocess.STDOUT)
        bus = connect(bus_address)
        wait_for(lambda: self.proc.poll() is not None or name_has_owner(bus, WATCHER), what="the panel's watcher")
        if self.proc.poll() is not None:
            raise RuntimeError("the panel did not start: " + log.read_text(errors="replace"))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={"DISPLAY": self.display}, capture_output=True,
                              text=True).stdout

    def windows(self):
        """Visible windows as {id: (x, y, width, height)}."""
        found = {}
        for w in self.xdotool("search", "--onlyvisible", "--name", "").split():
            out = self.xdotool("getwindowgeometry", "--shell", w)
            g = dict(line.split("=", 1) for line in out.split())
            if g:
                found[w] = tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return found

    def click_first_item(self, button):
        self.xdotool("mousemove", "12", "16", "click", str(button))

    def screenshot(self, path: Path, width=400, height=300):
        """The top left of the screen, where the panel and its menus are."""
        subprocess.run([sys.executable, "-c", SCREENSHOT, str(path), str(width), str(height)],
                       env={"DISPLAY": self.display, "NO_AT_BRIDGE": "1"}, check=True)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        return GdkPixbuf.Pixbuf.new_from_file(str(path))

    def close(self):
        end_process(self.proc)
        self.log.close()


SCREENSHOT = """import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, int(sys.argv[2]), int(sys.argv[3])).savev(sys.argv[1], "png", [], [])
"""


class XEmbedTray:
    """An older tray, with no StatusNotifierWatcher: it owns the screen's
    system tray selection, docks every icon that asks (the XEmbed tray
    protocol) into a window of its own at the top left of the screen, and
    reads its X events on a thread. Like a real tray it keeps the size and
    place of what it docked: an icon's own requests to move, resize or map
    itself come to the tray (substructure redirection) and are answered
    with the tray's slot. Without that, an icon that resized itself to its
    own liking after the tray had sized it (GTK does, once it has laid out
    its image, late on a loaded machine) would be left at that size."""

    ICON = 24

    def __init__(self, display_name):
        import threading
        from Xlib import X, display
        from Xlib.protocol import event
        self.X, self.event = X, event
        self.display_name = display_name
        self.d = display.Display(display_name)
        screen = self.d.screen()
        self.window = screen.root.create_window(0, 0, 4 * self.ICON, self.ICON, 0, screen.root_depth,
                                                X.InputOutput, X.CopyFromParent,
                                                background_pixel=screen.white_pixel,
                                                event_mask=X.SubstructureNotifyMask
                                                | X.SubstructureRedirectMask)
        self.window.map()
        selection = self.d.intern_atom(f"_NET_SYSTEM_TRAY_S{self.d.get_default_screen()}")
        self.opcode = self.d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self.xembed = self.d.intern_atom("_XEMBED")
        self.window.set_selection_owner(selection, X.CurrentTime)
        screen.root.send_event(event.ClientMessage(window=screen.root, client_type=self.d.intern_atom("MANAGER"),
                                                   data=(32, [X.CurrentTime, selection, self.window.id, 0, 0])),
                               event_mask=X.StructureNotifyMask)
        self.d.flush()
        self.icons = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import time
        while self.running:
            while self.d.pending_events():
                e = self.d.next_event()
                if (e.type == self.X.ClientMessage and e.client_type == self.opcode
                        and e.data[1][1] == 0):  # SYSTEM_TRAY_REQUEST_DOCK
                    self._dock(e.data[1][2])
                elif e.type == self.X.ConfigureRequest:
                    self._hold(e.window, lambda w: w.configure(x=0, y=0, width=self.ICON, height=self.ICON))
                elif e.type == self.X.MapRequest:
                    self._hold(e.window, lambda w: w.map())
            time.sleep(0.02)

    def _hold(self, window, answer):
        from Xlib import error
        try:
            answer(window)
            self.d.flush()
        except error.XError:  # gone again before we came to it
            pass

    def _dock(self, icon_id):
        from Xlib import error
        icon = self.d.create_resource_object("window", icon_id)
        try:
            icon.get_geometry()
        except error.BadDrawable:  # gone again before we came to it
            return
        # Every icon goes to the left end; the latest docked is drawn on top.
        icon.reparent(self.window, 0, 0)
        icon.configure(x=0, y=0, width=self.ICON, height=self.ICON)
        icon.map()
        icon.send_event(self.event.ClientMessage(window=icon, client_type=self.xembed,
                                                 data=(32, [self.X.CurrentTime, 0, 0, self.window.id, 0])))
        self.d.flush()
        self.icons.append(icon_id)

    def clickable(self):
        """Whether an icon is docked, shown and drawn: the app draws it once
        it has set it up, listening for the pointer's buttons among the rest
        (a click that comes sooner is lost)."""
        from Xlib import display, error
        # A connection of its own: the tray's is read on its thread.
        d = display.Display(self.display_name)
        try:
            for icon_id in list(self.icons):
                try:
                    icon = d.create_resource_object("window", icon_id)
                    if icon.get_attributes().map_state != self.X.IsViewable:
                        continue
                    pixels = icon.get_image(0, 0, self.ICON, self.ICON, self.X.ZPixmap, 0xFFFFFFFF).data
                except error.XError:
                    continue
                # The tray is white where nothing is drawn.
                if any(b != 0xFF for i, b in enumerate(pixels) if i % 4 != 3):
                    return True
            return False
        finally:
            d.close()

    def close(self):
        self.running = False
        self.thread.join(5)
        self.window.destroy()
        self.d.close()
