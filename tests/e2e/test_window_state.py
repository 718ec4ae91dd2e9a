"""The window comes back where the user left it: size, place and maximized
state kept in the configuration folder across a quit and a restart."""

import json
import subprocess
import time

import pytest

from conftest import APP_IDENTIFIER, wait_for

SETTLE = 0.5
MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def state_file(home):
    return home.config / APP_IDENTIFIER / ".window-state.json"


def keep_state(home, **main):
    entry = {"width": 1000, "height": 700, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": False,
             "visible": True, "decorated": True, "fullscreen": False}
    entry.update(main)
    state_file(home).parent.mkdir(parents=True, exist_ok=True)
    state_file(home).write_text(json.dumps({"main": entry}, indent=2))


def placed(screen, window):
    g = window.get_geometry()
    return g.x, g.y, g.width, g.height


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, check=True)


def maximized_atoms(screen):
    return {screen.atom("_NET_WM_STATE_MAXIMIZED_VERT"), screen.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}


def wm_states(screen, window):
    states = window.get_full_property(screen.atom("_NET_WM_STATE"), screen.X.AnyPropertyType)
    return set(states.value) if states else set()


def test_size_place_and_maximized_survive_a_quit_and_a_restart(launch, home, screen, display):
    from Xlib import Xatom
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    # What a window manager does when the user drags the window's edge, then
    # its title, then maximizes it; a person's hand leaves GTK time to take
    # in each.
    time.sleep(SETTLE)
    xdotool(display, "windowsize", str(window.id), "1100", "750")
    wait_for(lambda: screen.size(window) == (1100, 750), what="the new size")
    time.sleep(SETTLE)
    xdotool(display, "windowmove", str(window.id), "130", "90")
    wait_for(lambda: placed(screen, window)[:2] == (130, 90), what="the new place")
    time.sleep(SETTLE)
    window.change_property(screen.atom("_NET_WM_STATE"), Xatom.ATOM, 32, sorted(maximized_atoms(screen)))
    screen.sync()
    time.sleep(SETTLE)
    xdotool(display, "windowmove", str(window.id), "0", "0")
    xdotool(display, "windowsize", str(window.id), "1920", "1200")
    wait_for(lambda: placed(screen, window) == (0, 0, 1920, 1200), what="the maximized window")
    time.sleep(SETTLE)
    assert app.stop() == 0

    text = state_file(home).read_text()
    kept = json.loads(text)
    assert list(kept) == ["main"] and list(kept["main"]) == MEMBERS
    assert text.startswith('{\n  "main": {\n    "width": 1100,')
    # The size and place from before it was maximized.
    assert kept["main"] == {"width": 1100, "height": 750, "x": 0, "y": 0, "prev_x": 130, "prev_y": 90,
                            "maximized": True, "visible": True, "decorated": True, "fullscreen": False}

    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    # Placed where it goes back to when restored, and asking to be maximized.
    assert placed(screen, window) == (130, 90, 1100, 750)
    assert maximized_atoms(screen) <= wm_states(screen, window)
    assert app.stop() == 0


def test_a_place_on_no_monitor_is_not_restored_but_the_size_is(launch, home, screen):
    keep_state(home, x=5000, y=4000, width=900, height=600)
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    x, y, width, height = placed(screen, window)
    assert (width, height) == (900, 600)
    assert x < 1920 and y < 1200


@pytest.mark.parametrize("content", [
    None,  # a folder where the file should be: it cannot be read
    b'{"main": {"width": 900, "height": 600}}',
    b'{"main": {"width": 900, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, '
    b'"visible": true, "decorated": true, "fullscreen": "no"}}',
    b'{"main": ',
], ids=["unreadable", "members missing", "a wrong type", "cut short"])
def test_a_state_file_not_in_the_format_starts_at_the_built_in_size(launch, home, screen, content):
    path = state_file(home)
    path.parent.mkdir(parents=True)
    if content is None:
        path.mkdir()
    else:
        path.write_bytes(content)
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    assert screen.size(window) == (1280, 840)
