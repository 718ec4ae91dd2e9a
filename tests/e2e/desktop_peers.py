"""What the app talks to on the desktop, played by stand-ins on the test's own
bus and in its own scratch home: a notification daemon, a dock that shows
launcher badges, the user's web browser, an X client that inspects and
closes windows, trays, a Wayland compositor, and the programs an update is
installed with."""

import json
import subprocess
import sys
from pathlib import Path

from gi.repository import Gio, GLib

from conftest import PATIENCE, wait_for

LAUNCHER_ENTRY = "com.canonical.Unity.LauncherEntry"
NOTIFICATIONS = "org.freedesktop.Notifications"


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def typed(value: GLib.Variant):
    """A variant as (type string, Python value), so that a test sees the wire type too."""
    return value.get_type_string(), value.unpack()


def end_process(proc):
    """Asks a helper process to end, and makes it when it does not."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)


class NotificationDaemon:
    """python-dbusmock's notification daemon, owning the well-known name on the bus."""

    def __init__(self, bus_address, log: Path):
        self.bus = connect(bus_address)
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
            env={"DBUS_SESSION_BUS_ADDRESS": bus_address, "PATH": "/usr/bin:/bin"},
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.proc.poll() is not None or self._owned(), what="the notification daemon")
        if self.proc.poll() is not None:
            raise RuntimeError("the notification daemon did not start: " + log.read_text(errors="replace"))

    def _owned(self):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (NOTIFICATIONS,)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def calls(self):
        """Every Notify call so far: a list of argument lists, each argument as (type, value)."""
        reply = self.bus.call_sync(NOTIFICATIONS, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                                   "GetMethodCalls", GLib.Variant("(s)", ("Notify",)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
        calls = reply.get_child_value(0)
        return [[typed(calls.get_child_value(i).get_child_value(1).get_child_value(j).get_variant())
                 for j in range(calls.get_child_value(i).get_child_value(1).n_children())]
                for i in range(calls.n_children())]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


class Dock:
    """A dock that listens for launcher-entry updates and merges each into the
    badge it would draw, as real docks do."""

    def __init__(self, bus_address):
        # Signals are dispatched to the context that was current when
        # subscribing; a private one is iterated only while a test waits.
        self.context = GLib.MainContext()
        self.context.push_thread_default()
        try:
            self.bus = connect(bus_address)
            self.bus.signal_subscribe(None, LAUNCHER_ENTRY, "Update", None, None, Gio.DBusSignalFlags.NONE,
                                      self._on_update)
        finally:
            self.context.pop_thread_default()
        self.updates = []   # (sender, object path, app uri, {name: (type, value)}) in arrival order
        self.state = {}     # app uri -> {name: value}

    def _on_update(self, _bus, sender, path, _interface, _signal, params):
        uri = params.get_child_value(0).get_string()
        props = params.get_child_value(1)
        typed_props = {props.get_child_value(i).get_child_value(0).get_string():
                       typed(props.get_child_value(i).get_child_value(1).get_variant())
                       for i in range(props.n_children())}
        self.updates.append((sender, path, uri, typed_props))
        self.state.setdefault(uri, {}).update({k: v for k, (_, v) in typed_props.items()})

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait_for_updates(self, n, timeout=PATIENCE):
        def enough():
            self.pump()
            return len(self.updates) >= n
        wait_for(enough, timeout, what=f"{n} launcher-entry updates")
        return self.updates

    def wait_for_state(self, app_uri, timeout=PATIENCE, **expected):
        """Waits until the badge for app_uri shows expected (names with - written as _)."""
        want = {k.replace("_", "-"): v for k, v in expected.items()}

        def shown():
            self.pump()
            have = self.state.get(app_uri, {})
            return all(k in have and have[k] == v for k, v in want.items())
        wait_for(shown, timeout, what=f"the dock to show {want} for {app_uri}")
        return self.state[app_uri]

    def query(self, sender, path):
        """Asks the app's launcher entry for its whole state, as a dock that just started would."""
        reply = self.bus.call_sync(sender, path, LAUNCHER_ENTRY, "Query", None, GLib.VariantType("(sa{sv})"),
                                   Gio.DBusCallFlags.NONE, 5000, None)
        props = reply.get_child_value(1)
        return reply.get_child_value(0).get_string(), {
            props.get_child_value(i).get_child_value(0).get_string():
                typed(props.get_child_value(i).get_child_value(1).get_variant())
            for i in range(props.n_children())}


RECORDER = """import sys
with open(sys.argv[1], "a") as f:
    f.write(sys.argv[2] + "\\n")
"""


class Browser:
    """The user's default web browser and mail program: a desktop entry in the
    scratch home that claims web and mail addresses and writes down every
    address it is started with."""

    SCHEMES = ("http", "https", "mailto")

    def __init__(self, home):
        self.record = home.root / "browser-opened.txt"
        script = home.root / "browser.py"
        script.write_text(RECORDER)
        apps = home.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        handlers = ";".join(f"x-scheme-handler/{s}" for s in self.SCHEMES) + ";"
        (apps / "zolt-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec=/usr/bin/python3 {script} {self.record} %u\n"
            f"MimeType={handlers}\nNoDisplay=true\n")
        (home.config / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=zolt-test-browser.desktop\n" for s in self.SCHEMES))

    def opened(self):
        """Addresses the browser was started with so far, in the order they were written."""
        if not self.record.exists():
            return []
        return self.record.read_text().splitlines()

    def wait_for(self, count, timeout=PATIENCE):
        return wait_for(lambda: len(self.opened()) >= count and self.opened(), timeout,
                        what=f"{count} addresses in the browser")


class Screen:
    """An X client on the test display that finds the app's windows, reads what
    a window manager would read from them, and asks them to close."""

    def __init__(self, display_name):
        from Xlib import X, display
        self.X = X
        self.display = display.Display(display_name)
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom

    def windows_of(self, pid, title=None):
        """Top-level windows of process pid (with that title, when given)."""
        found = []
        pid_atom = self.atom("_NET_WM_PID")
        for w in self.root.query_tree().children:
            try:
                owner = w.get_full_property(pid_atom, self.X.AnyPropertyType)
                if owner and owner.value[0] == pid and (title is None or w.get_wm_name() == title):
                    found.append(w)
            except Exception:  # a window may vanish while we look
                continue
        return found

    def window_of(self, app, title, timeout=PATIENCE):
        found = wait_for(lambda: self.windows_of(app.proc.pid, title), timeout, what=f"the window {title!r}")
        assert len(found) == 1, f"{len(found)} windows titled {title!r}"
        return found[0]

    def shown_windows(self, pid):
        """The ids of the mapped top-level windows of process pid, menus among them."""
        shown = set()
        for w in self.windows_of(pid):
            try:
                if self.mapped(w):
                    shown.add(w.id)
            except Exception:  # a window may vanish while we look
                continue
        return shown

    def title(self, window):
        """The window's title as window lists show it: _NET_WM_NAME, in UTF-8."""
        try:
            prop = window.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        except Exception:  # the window went away
            return None
        return prop.value.decode() if prop else None

    def mapped(self, window):
        return window.get_attributes().map_state != self.X.IsUnmapped

    def size(self, window):
        g = window.get_geometry()
        return g.width, g.height

    def minimum_size(self, window):
        hints = window.get_wm_normal_hints()
        assert hints and hints.flags & 16, "no minimum size among the window's hints"  # PMinSize
        return hints.min_width, hints.min_height

    def icons(self, window):
        """The window's _NET_WM_ICON images by (width, height), pixels as ARGB."""
        prop = window.get_full_property(self.atom("_NET_WM_ICON"), self.X.AnyPropertyType)
        images, data = {}, list(prop.value) if prop else []
        while len(data) >= 2:
            width, height = data[0], data[1]
            images[(width, height)] = [p & 0xFFFFFFFF for p in data[2:2 + width * height]]
            data = data[2 + width * height:]
        return images

    def close(self, window):
        """What a window manager sends when the user clicks the close button."""
        from Xlib.protocol import event
        protocols = self.atom("WM_PROTOCOLS")
        delete = self.atom("WM_DELETE_WINDOW")
        assert delete in (window.get_wm_protocols() or []), "the window does not take close requests"
        window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                              data=(32, [delete, self.X.CurrentTime, 0, 0, 0])))
        self.display.flush()

    def window(self, window_id):
        """The window with this X id (as xdotool prints it)."""
        return self.display.create_resource_object("window", int(window_id))

    def area(self, window, colour, tolerance=0):
        """How many of the window's pixels show this colour (r, g, b), each
        channel within tolerance of it (text's smoothed edges are near it)."""
        g = window.get_geometry()
        data = window.get_image(0, 0, g.width, g.height, self.X.ZPixmap, 0xFFFFFFFF).data
        r, g, b = colour
        if not tolerance:
            return sum(1 for x, y, z in zip(data[0::4], data[1::4], data[2::4]) if (x, y, z) == (b, g, r))
        return sum(1 for x, y, z in zip(data[0::4], data[1::4], data[2::4])
                   if abs(x - b) <= tolerance and abs(y - g) <= tolerance and abs(z - r) <= tolerance)

    def pixel(self, window, x, y):
        """The colour on screen at (x, y) of the window, as (r, g, b)."""
        image = window.get_image(x, y, 1, 1, self.X.ZPixmap, 0xFFFFFFFF)
        b, g, r = image.data[0], image.data[1], image.data[2]
        return r, g, b

    def sync(self):
        self.display.sync()

    def close_display(self):
        self.display.close()


class Weston:
    """A headless Weston, the compositor of a Wayland session, with its
    socket in the given runtime folder. It has a desktop shell and a
    1920x1200 output but no seat: nothing can type or click into it, and
    GTK says so once per client ("gdk_seat_get_keyboard")."""

    CONFIG = Path(__file__).with_name("weston") / "weston.ini"
    SOCKET = "wayland-zolt"  # not the default name, so only a client told of it connects

    def __init__(self, runtime: Path, log: Path):
        self.socket = self.SOCKET
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}", "--width=1920", "--height=1200",
             f"--config={self.CONFIG}", f"--log={log}"],
            env={"XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin"},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = runtime / self.SOCKET
        wait_for(lambda: self.proc.poll() is not None or path.is_socket(), what="weston's socket")
        if self.proc.poll() is not None:
            raise RuntimeError("weston did not start: " + log.read_text(errors="replace"))

    def close(self):
        end_process(self.proc)


SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus"

FIRST_INSTANCE = r'''
import json, os, sys
from gi.repository import Gio, GLib
address, name, path, record, mode = sys.argv[1:6]
XML = """<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>
<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/></method></interface></node>"""
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
def on_call(conn, sender, obj, iface, method, params, invocation):
    with open(record, "a") as f:
        f.write(json.dumps({"argv": params.unpack()[0], "cwd": params.unpack()[1]}) + "\n")
    if mode == "vanish":
        os._exit(0)  # gone without an answer, as an instance that is quitting
    if mode == "error":
        invocation.return_dbus_error("org.example.Error.Busy", "busy")
    else:
        invocation.return_value(None)
bus.register_object(path, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, 5000, None)
print("ready", flush=True)
GLib.MainLoop().run()
'''


def single_instance_names(identifier):
    name = identifier + ".SingleInstance"
    return name, "/" + name.replace(".", "/").replace("-", "_")


class FirstInstance:
    """Another instance of the app, as a bus peer only: it owns the app's name,
    serves the hand-off method and writes down every call it gets. In mode
    "error" it answers with an error; in mode "vanish" it ends without
    answering its first call."""

    def __init__(self, bus_address, identifier, record: Path, mode="record"):
        self.record = record
        self.name, self.path = single_instance_names(identifier)
        self.proc = subprocess.Popen([sys.executable, "-c", FIRST_INSTANCE, bus_address, self.name, self.path,
                                      str(record), mode], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in first instance did not start")

    def calls(self):
        import json
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)


def name_owner(bus_address, name):
    """The unique name owning name on the bus, or None."""
    bus = connect(bus_address)
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return None
    finally:
        bus.close_sync(None)


HUNG_NOTIFICATION_SERVER = """import sys
from gi.repository import Gio, GLib
XML = ("<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
       "<arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/><arg type='as'/>"
       "<arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method></interface></node>")
held = []
log = open(sys.argv[1], "a", buffering=1)
def on_call(conn, sender, path, iface, method, params, invocation):
    held.append(invocation)  # taken, never answered
    log.write(params.unpack()[3] + "\\n")
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/org/freedesktop/Notifications", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                    on_call, None, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)), None, Gio.DBusCallFlags.NONE, 5000, None)
log.write("ready\\n")
GLib.MainLoop().run()
"""


class HungNotificationServer:
    """A notification server that takes every "Notify" call and never answers,
    writing down each call's summary."""

    def __init__(self, bus_address, root: Path):
        self.record = root / "hung-notifications.txt"
        script = root / "hung_notifications.py"
        script.write_text(HUNG_NOTIFICATION_SERVER)
        self.proc = subprocess.Popen([sys.executable, str(script), str(self.record)],
                                     env={"DBUS_SESSION_BUS_ADDRESS": bus_address, "PATH": "/usr/bin:/bin"})
        wait_for(lambda: self.record.exists() and "ready" in self.record.read_text(),
                 what="the hung notification server")

    def calls(self):
        return self.record.read_text().splitlines()[1:]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def round_trip(display_name, window_id, times=2):
    """Asks the window to answer a window manager's _NET_WM_PING, times over,
    one after the other: an answer says that the app's main loop has read
    every event the window was sent before the ask, and the next answer that
    it has turned since and handled them."""
    import time
    from Xlib import X, display
    from Xlib.protocol import event
    d = display.Display(display_name)
    try:
        root = d.screen().root
        # The answer goes to the root window, as to a window manager.
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        window = d.create_resource_object("window", window_id)
        protocols, ping = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("_NET_WM_PING")
        for stamp in range(1, times + 1):
            window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                                  data=(32, [ping, stamp, window_id, 0, 0])))
            d.flush()
            deadline = time.monotonic() + PATIENCE
            while True:
                if not d.pending_events():
                    assert time.monotonic() < deadline, "the window did not answer a ping"
                    time.sleep(0.005)
                    continue
                e = d.next_event()
                if e.type == X.ClientMessage and list(e.data[1][:2]) == [ping, stamp]:
                    break
    finally:
        d.close()


class MainLoopWatch:
    """Asks a window, over and over from a thread of its own, to answer a
    window manager's _NET_WM_PING, as window managers do to tell a window that
    does not respond, and keeps the longest wait: how long the app's main loop
    stalled."""

    def __init__(self, display_name, window_id):
        import threading
        from Xlib import X, display
        self.X = X
        self.display = display.Display(display_name)
        self.root = self.display.screen().root
        # The answer goes to the root window, as to a window manager.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.window = self.display.create_resource_object("window", window_id)
        self.longest = 0.0
        self.answers = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import time
        from Xlib.protocol import event
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        ping = self.display.intern_atom("_NET_WM_PING")
        stamp = 1
        while not self.stopping:
            sent = time.monotonic()
            self.window.send_event(event.ClientMessage(window=self.window, client_type=protocols,
                                                       data=(32, [ping, stamp, self.window.id, 0, 0])))
            self.display.flush()
            while time.monotonic() - sent < 60:
                if not self.display.pending_events():
                    time.sleep(0.005)
                    continue
                e = self.display.next_event()
                if e.type == self.X.ClientMessage and list(e.data[1][:2]) == [ping, stamp]:
                    break
            self.longest = max(self.longest, time.monotonic() - sent)
            self.answers += 1
            stamp += 1
            time.sleep(0.02)

    def stop(self):
        self.stopping = True
        self.thread.join(70)
        self.display.close()
        return self.longest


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
    reads its X events on a thread."""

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
                                                event_mask=X.SubstructureNotifyMask)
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
            time.sleep(0.02)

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


class WindowStates:
    """The part of a window manager that grants a window's requests to change
    its state (fullscreen, maximized): it hears the requests the app sends to
    the root window and writes the window's _NET_WM_STATE, as a window manager
    would. Nothing else of a window manager: windows map as they ask."""

    ADD, REMOVE, TOGGLE = 1, 0, 2

    def __init__(self, display_name):
        from Xlib import X, display
        self.X = X
        self.display = display.Display(display_name)
        self.root = self.display.screen().root
        # Requests go to the root with the redirect and notify masks; the
        # notify mask alone hears them without taking over mapping.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.net_wm_state = self.display.intern_atom("_NET_WM_STATE")

    def pump(self):
        while self.display.pending_events():
            e = self.display.next_event()
            if e.type != self.X.ClientMessage or e.client_type != self.net_wm_state:
                continue
            action, first, second = e.data[1][:3]
            state = set(self.state(e.window))
            for atom in (first, second):
                if not atom:
                    continue
                if action == self.ADD or (action == self.TOGGLE and atom not in state):
                    state.add(atom)
                else:
                    state.discard(atom)
            e.window.change_property(self.net_wm_state, self.display.intern_atom("ATOM"), 32, sorted(state))
            self.display.flush()

    def state(self, window):
        prop = window.get_full_property(self.net_wm_state, self.X.AnyPropertyType)
        return list(prop.value) if prop else []

    def has(self, window, name):
        self.pump()
        return self.display.intern_atom(name) in self.state(self.display.create_resource_object("window", window.id))

    def close(self):
        self.display.close()


STAND_IN = """#!/usr/bin/python3
# A stand-in for {name}: records its call, then does what the test set.
import json, os, subprocess, sys
call = {{"program": {name!r}, "args": sys.argv[1:], "env": dict(os.environ)}}
if {reads_stdin!r}:
    call["stdin"] = sys.stdin.read()
with open({log!r}, "a") as log:
    log.write(json.dumps(call) + "\\n")
{body}
"""


class SystemPrograms:
    """The programs an update is installed with, ahead of the real ones on
    PATH: pkexec, zenity, kdialog and sudo. Each records its arguments,
    environment and (sudo) standard input. By default every one of them
    fails, as on a machine where the user cannot gain the rights."""

    NAMES = ("pkexec", "zenity", "kdialog", "sudo")

    def __init__(self, root: Path):
        self.bin = root / "bin"
        self.log = root / "programs.log"
        self.target = root / "target"
        self.bin.mkdir(parents=True)
        for name in self.NAMES:
            self.set(name, "sys.exit(1)")

    def set(self, name, body):
        path = self.bin / name
        path.write_text(STAND_IN.format(name=name, log=str(self.log), reads_stdin=name == "sudo", body=body))
        path.chmod(0o755)

    def install_with_dpkg(self):
        """pkexec runs the real dpkg, into a scratch root of the test's."""
        admin = self.target / "var/lib/dpkg"
        for d in ("updates", "info"):
            (admin / d).mkdir(parents=True, exist_ok=True)
        (admin / "status").touch()
        self.set("pkexec", f"""
env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin")
sys.exit(subprocess.run([sys.argv[1], "--root={self.target}", "--force-not-root", "--force-script-chrootless",
                         "--log=/dev/null", *sys.argv[2:]], env=env, stdout=subprocess.DEVNULL).returncode)
""")

    @property
    def path(self):
        return f"{self.bin}:/usr/bin:/bin"

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]
