"""The desktop's services on the test's own session bus: a notification
daemon (and one that never answers), a dock that shows launcher badges, and
a first instance of the app as a second start sees it."""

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
    """python-dbusmock's notification daemon, owning the well-known name on the
    bus; with capabilities given, it lists those (say "actions") instead of
    its defaults."""

    def __init__(self, bus_address, log: Path, capabilities=None):
        self.bus = connect(bus_address)
        self.log = open(log, "wb")
        parameters = ["-p", json.dumps({"capabilities": " ".join(capabilities)})] if capabilities else []
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon", *parameters],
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

    def click(self, notification_id, token=None):
        """What the server reports when the user clicks a notification: its
        activation token first, when it has one, then the "default" action."""
        if token is not None:
            self._emit("ActivationToken", "us", [GLib.Variant("u", notification_id), GLib.Variant("s", token)])
        self._emit("ActionInvoked", "us", [GLib.Variant("u", notification_id), GLib.Variant("s", "default")])

    def _emit(self, name, signature, args):
        self.bus.call_sync(NOTIFICATIONS, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                           "EmitSignal", GLib.Variant("(sssav)", (NOTIFICATIONS, name, signature, args)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)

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

    def appear(self, name):
        """Takes a dock's bus name, as the dock does when it (re)starts."""
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, 5000, None)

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
