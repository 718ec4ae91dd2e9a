"""The app's views as a screen reader meets them: its accessibility tree over
AT-SPI. A child python reads it, since Atspi keeps to the first bus it finds
and each test has a bus of its own."""

import json
import os
import subprocess

# Enough for the app's own views; a page of the server may be far larger, and
# is no concern of these tests.
MOST_NODES = 3000

READER = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid, most = int(sys.argv[1]), int(sys.argv[2])
nodes = []

def text_of(node):
    text = node.get_text_iface()
    if text is None:
        return ""
    return text.get_text(0, text.get_character_count()) or ""

def walk(node, depth):
    if node is None or depth > 80 or len(nodes) >= most:
        return
    try:
        states = node.get_state_set()
        nodes.append({
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "text": text_of(node),
            "focused": states.contains(Atspi.StateType.FOCUSED),
            "focusable": states.contains(Atspi.StateType.FOCUSABLE),
        })
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            walk(node.get_child_at_index(i), depth + 1)
        except Exception:
            pass

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == pid:
            walk(app, 0)
    except Exception:
        pass
print(json.dumps(nodes))
"""


def enabled():
    """What the app's environment holds for its accessibility to be on."""
    return {"NO_AT_BRIDGE": None, "GTK_A11Y": None}


def nodes(bus_address, pid, timeout=30):
    """Every node of the app's accessibility tree, in document order: role,
    name, text and whether it has the focus. Empty while the app has none."""
    env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    try:
        run = subprocess.run(["/usr/bin/python3", "-c", READER, str(pid), str(MOST_NODES)], env=env,
                             capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return []
    try:
        return json.loads(run.stdout or "[]")
    except ValueError:
        return []


def words(found):
    """The names and texts of the nodes, as a screen reader would read them."""
    return [n["name"] or n["text"] for n in found if n["name"] or n["text"]]
