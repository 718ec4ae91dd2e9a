"""What the app talks to on the desktop, played by stand-ins on the test's own
bus and in its own scratch home: a notification daemon, a dock that shows
launcher badges, the user's web browser and an X client that inspects and
closes windows."""

import json
import subprocess
import sys
import threading
from pathlib import Path

from gi.repository import Gio, GLib

from conftest import wait_for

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


class NotificationDaemon:
    """python-dbusmock's notification daemon, owning the well-known name on the bus."""

    def __init__(self, bus_address, log: Path):
        self.bus = connect(bus_address)
        self.log = open(log, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
            env={"DBUS_SESSION_BUS_ADDRESS": bus_address, "PATH": "/usr/bin:/bin"},
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.proc.poll() is not None or self._owned(), 15, what="the notification daemon")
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

    def wait_for_updates(self, n, timeout=10):
        def enough():
            self.pump()
            return len(self.updates) >= n
        wait_for(enough, timeout, what=f"{n} launcher-entry updates")
        return self.updates

    def wait_for_state(self, app_uri, timeout=10, **expected):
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

    def wait_for(self, count, timeout=10):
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

    def windows_of(self, pid, title):
        """Top-level windows of process pid with that title."""
        found = []
        pid_atom = self.atom("_NET_WM_PID")
        for w in self.root.query_tree().children:
            try:
                owner = w.get_full_property(pid_atom, self.X.AnyPropertyType)
                if owner and owner.value[0] == pid and w.get_wm_name() == title:
                    found.append(w)
            except Exception:  # a window may vanish while we look
                continue
        return found

    def window_of(self, app, title, timeout=15):
        found = wait_for(lambda: self.windows_of(app.proc.pid, title), timeout, what=f"the window {title!r}")
        assert len(found) == 1, f"{len(found)} windows titled {title!r}"
        return found[0]

    def mapped(self, window):
        return window.get_attributes().map_state != self.X.IsUnmapped

    def size(self, window):
        g = window.get_geometry()
        return g.width, g.height

    def minimum_size(self, window):
        hints = window.get_wm_normal_hints()
        assert hints and hints.flags & 16, "no minimum size among the window's hints"  # PMinSize
        return hints.min_width, hints.min_height

    def close(self, window):
        """What a window manager sends when the user clicks the close button."""
        from Xlib.protocol import event
        protocols = self.atom("WM_PROTOCOLS")
        delete = self.atom("WM_DELETE_WINDOW")
        assert delete in (window.get_wm_protocols() or []), "the window does not take close requests"
        window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                              data=(32, [delete, self.X.CurrentTime, 0, 0, 0])))
        self.display.flush()

    def pixel(self, window, x, y):
        """The colour on screen at (x, y) of the window, as (r, g, b)."""
        image = window.get_image(x, y, 1, 1, self.X.ZPixmap, 0xFFFFFFFF)
        b, g, r = image.data[0], image.data[1], image.data[2]
        return r, g, b

    def sync(self):
        self.display.sync()

    def close_display(self):
        self.display.close()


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


WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class TrayMenu:
    """A tray as the desktop runs one: a StatusNotifierWatcher (with a host
    registered) on the test's bus, and a menu reader that reads and clicks
    the item's dbusmenu as a panel does. Serves the bus on a thread of its
    own, so the app's registration is answered while the test waits."""

    def __init__(self, bus_address):
        self.items = []  # (bus name, object path)
        self._address = bus_address
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._ready.wait(15):
            raise RuntimeError("the tray host did not start")
        self.bus = connect(bus_address)

    def _serve(self):
        self._context.push_thread_default()
        bus = connect(self._address)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

        def call(conn, sender, path, interface, method, params, invocation):
            if method == "RegisterStatusNotifierItem":
                (service,) = params.unpack()
                item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
                self.items.append(item)
                conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                 "StatusNotifierItemRegistered", GLib.Variant("(s)", (item[0] + item[1],)))
            invocation.return_value(None)

        def get(conn, sender, path, interface, name):
            return {"RegisteredStatusNotifierItems": GLib.Variant("as", [n + p for n, p in self.items]),
                    "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                    "ProtocolVersion": GLib.Variant("i", 0)}[name]

        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get, None)
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), None, Gio.DBusCallFlags.NONE,
                      5000, None)
        self._ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def item(self, timeout=15):
        """The app's item: (bus name, object path), once it has registered."""
        return wait_for(lambda: self.items and self.items[-1], timeout, what="a tray item")

    def _call(self, name, path, interface, method, args, reply_type=None):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply_type) if reply_type else None,
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def _menu_path(self):
        name, path = self.item()
        (menu,) = self._call(name, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")))
        return name, menu

    def menu(self):
        """The menu's entries in order: dicts with id, label, enabled, visible, type."""
        name, menu = self._menu_path()
        _, (_, _, children) = self._call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, [])))
        return [{"id": i, "label": p.get("label", ""), "enabled": p.get("enabled", True),
                 "visible": p.get("visible", True), "type": p.get("type", "standard")}
                for i, p, _ in children]

    def entry(self, label_start):
        found = [e for e in self.menu() if e["label"].startswith(label_start)]
        assert len(found) == 1, f"{len(found)} menu entries begin with {label_start!r}: {self.menu()}"
        return found[0]

    def click(self, label_start):
        """What a panel sends when the user picks the entry."""
        name, menu = self._menu_path()
        self._call(name, menu, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (self.entry(label_start)["id"], "clicked", GLib.Variant("i", 0), 0)))

    def close(self):
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, lambda *a: self._loop.quit())
        self._thread.join(10)
