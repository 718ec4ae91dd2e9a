#!/usr/bin/python3
"""What a screen reader can read of a running program: every name and text
of its accessibility tree (AT-SPI), web pages included.

The AT-SPI client binds to one session bus for the life of its process, and
every test has a bus of its own, so the reading runs in a program of its own:
`screen_reader.py PID` on the test's bus prints a JSON list of the texts of
the program with that process id, in tree order, and [] when it has none
(yet)."""

import json
import os
import subprocess
import sys

HERE = os.path.abspath(__file__)
# A web page's tree is walked across processes; a page is small, and a walk
# that has gone this deep is lost in something else.
MOST_NODES = 5000


def texts_of(pid: int, environment: dict) -> list:
    """The texts a screen reader reads in the program pid, now."""
    from conftest import PATIENCE
    done = subprocess.run(["/usr/bin/python3", HERE, str(pid)],
                          env={k: v for k, v in environment.items() if k != "NO_AT_BRIDGE"},
                          capture_output=True, text=True, timeout=PATIENCE)
    try:
        return json.loads(done.stdout or "[]")
    except ValueError:
        return []


def press_button(pid: int, label: str, environment: dict) -> bool:
    """Presses the shown button named label in the program pid, through its
    accessible action as a screen reader does; False when there is none."""
    from conftest import PATIENCE
    done = subprocess.run(["/usr/bin/python3", HERE, str(pid), "--press", label],
                          env={k: v for k, v in environment.items() if k != "NO_AT_BRIDGE"},
                          capture_output=True, text=True, timeout=PATIENCE)
    return done.returncode == 0 and done.stdout.strip() == "pressed"


def _walk(root, press=None):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    found = []
    stack = [root]
    seen = 0
    while stack and seen < MOST_NODES:
        node = stack.pop()
        seen += 1
        try:
            # No node's states are asked: the web view's own accessible in
            # the app answers that with a toolkit warning (WebKitGTK 2.4x).
            # A hidden element is not in the tree at all.
            name = node.get_name()
            if name:
                found.append(name)
            if press is not None and name == press and node.get_role() == Atspi.Role.PUSH_BUTTON:
                action = node.get_action_iface()
                if action is not None and Atspi.Action.do_action(action, 0):
                    return ["pressed"]
            text = node.get_text_iface()
            if text is not None:
                content = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
                if content and content.strip() and content != name:
                    found.append(content)
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
            stack.extend(c for c in reversed(children) if c is not None)
        except Exception:  # a node that went away while it was read
            continue
    return found


def main():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    pid = int(sys.argv[1])
    press = sys.argv[3] if len(sys.argv) == 4 and sys.argv[2] == "--press" else None
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    texts = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        texts.extend(_walk(app, press))
    if press is not None:
        print("pressed" if texts == ["pressed"] else "")
        return
    print(json.dumps(texts))


if __name__ == "__main__":
    main()
