"""The app's views as a screen reader reads them: a reader on the session's
accessibility bus (AT-SPI through GObject introspection), run in a process
of its own so that nothing of it outlives one reading."""

import json
import subprocess
import sys

from gi.repository import Gio, GLib

from harness.bus import connect

READER = r'''
import json
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

def walk(node, depth=0):
    if depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)

def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return node.get_name()

found = {"focused": None, "live": [], "invalid": []}
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None:
        continue
    for node in walk(app):
        states = node.get_state_set()
        attributes = node.get_attributes() or {}
        role = node.get_role_name()
        if states.contains(Atspi.StateType.FOCUSED) and role not in ("document web", "scroll pane", "frame"):
            found["focused"] = {"role": role, "name": node.get_name()}
        if attributes.get("live") in ("polite", "assertive"):
            found["live"].append(text_of(node))
        if states.contains(Atspi.StateType.INVALID_ENTRY):
            found["invalid"].append({"role": role, "description": node.get_description()})
print(json.dumps(found))
'''


def read(session_bus):
    """What a screen reader finds now: the focused control (role, name), the
    texts of live regions, and the objects marked invalid."""
    bus = connect(session_bus)
    try:
        address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 20000, None).unpack()[0]
    finally:
        bus.close_sync(None)
    out = subprocess.run([sys.executable, "-c", READER], capture_output=True, text=True, timeout=60,
                         env={"DBUS_SESSION_BUS_ADDRESS": session_bus, "AT_SPI_BUS_ADDRESS": address,
                              "PATH": "/usr/bin:/bin"})
    if out.returncode != 0:
        raise RuntimeError("the accessibility reader failed: " + out.stderr)
    return json.loads(out.stdout)
