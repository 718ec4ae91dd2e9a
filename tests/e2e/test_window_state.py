"""The window comes back where the user left it: size, place and maximized
state kept in the configuration folder across a quit and a restart, and a
Wayland session, where no window knows its place, leaves the place an X11
session kept as it was."""

import json
import subprocess
import time

import pytest

from conftest import APP_IDENTIFIER, DISPLAY_SERVER, PATIENCE, wait_for
from harness.display import round_trip
from harness.keyboard import keys, main_window
from harness.sites import reporting_page

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
           "logical"]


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


def settle(display, window):
    """Until the app has taken in what the window was last told, as a
    person's hand leaves it time to between one move and the next."""
    round_trip(display, window.id)


def fill_the_monitor(display, screen, window):
    """What a window manager does to a window it maximizes or makes
    fullscreen: it takes the whole monitor."""
    xdotool(display, "windowmove", str(window.id), "0", "0")
    xdotool(display, "windowsize", str(window.id), "1920", "1200")
    wait_for(lambda: placed(screen, window) == (0, 0, 1920, 1200), what="the window filling the monitor")
    settle(display, window)


def maximized_atoms(screen):
    return {screen.atom("_NET_WM_STATE_MAXIMIZED_VERT"), screen.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}


def wm_states(screen, window):
    states = window.get_full_property(screen.atom("_NET_WM_STATE"), screen.X.AnyPropertyType)
    return set(states.value) if states else set()


@pytest.mark.x11
def test_size_place_and_maximized_survive_a_quit_and_a_restart(launch, home, screen, display):
    from Xlib import Xatom
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    # What a window manager does when the user drags the window's edge, then
    # its title, then maximizes it; a person's hand leaves GTK time to take
    # in each.
    settle(display, window)
    xdotool(display, "windowsize", str(window.id), "1100", "750")
    wait_for(lambda: screen.size(window) == (1100, 750), what="the new size")
    settle(display, window)
    xdotool(display, "windowmove", str(window.id), "130", "90")
    wait_for(lambda: placed(screen, window)[:2] == (130, 90), what="the new place")
    settle(display, window)
    window.change_property(screen.atom("_NET_WM_STATE"), Xatom.ATOM, 32, sorted(maximized_atoms(screen)))
    screen.sync()
    settle(display, window)
    fill_the_monitor(display, screen, window)
    assert app.stop() == 0

    text = state_file(home).read_text()
    kept = json.loads(text)
    assert list(kept) == ["main"] and list(kept["main"]) == MEMBERS
    assert text.startswith('{\n  "main": {\n    "width": 1100,')
    # The size and place from before it was maximized.
    assert kept["main"] == {"width": 1100, "height": 750, "x": 0, "y": 0, "prev_x": 130, "prev_y": 90,
                            "maximized": True, "visible": True, "decorated": True, "fullscreen": False,
                            "logical": True}

    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    # Placed where it goes back to when restored, and asking to be maximized.
    assert placed(screen, window) == (130, 90, 1100, 750)
    assert maximized_atoms(screen) <= wm_states(screen, window)
    assert app.stop() == 0


@pytest.mark.x11
def test_a_quit_in_fullscreen_keeps_the_size_and_place_from_before(launch, home, screen, display, window_states):
    keep_state(home, x=120, y=80, prev_x=120, prev_y=80)
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window) and placed(screen, window) == (120, 80, 1000, 700), what="the kept place")
    settle(display, window)
    keys(display, main_window(display), "F11")
    wait_for(lambda: window_states.has(window, "_NET_WM_STATE_FULLSCREEN"), what="fullscreen")
    settle(display, window)
    fill_the_monitor(display, screen, window)
    assert app.stop() == 0

    kept = json.loads(state_file(home).read_text())["main"]
    assert {k: kept[k] for k in ("width", "height", "prev_x", "prev_y", "fullscreen")} == {
        "width": 1000, "height": 700, "prev_x": 120, "prev_y": 80, "fullscreen": True}
    app = launch()
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    # Where it goes back to when it leaves fullscreen, and asking for fullscreen.
    assert placed(screen, window) == (120, 80, 1000, 700)
    assert window_states.has(window, "_NET_WM_STATE_FULLSCREEN")
    assert app.stop() == 0


@pytest.mark.x11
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
@pytest.mark.x11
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


# The page's inner size, on load and after every change.
INNER_SIZE = """
  const tell = () => report([innerWidth, innerHeight]);
  tell();
  addEventListener("resize", tell);
"""


def inner_size_becomes(site, want, timeout=PATIENCE):
    """Reads the page's reports until its inner size is want; returns the last size it reported."""
    import queue
    deadline = time.monotonic() + timeout
    seen = None
    while seen != want and time.monotonic() < deadline:
        try:
            seen = tuple(site.report(timeout=max(deadline - time.monotonic(), 0.1)))
        except queue.Empty:
            break
    return seen


@pytest.mark.wayland
@pytest.mark.skipif(DISPLAY_SERVER != "wayland", reason="what a Wayland compositor does with the window")
@pytest.mark.parametrize("states, inner, kept_size", [
    ({}, (1100, 750), (1100, 750)),
    # GTK draws the title bar itself on Wayland, within the output's 1200.
    ({"maximized": True}, (1920, 1163), (1100, 750)),
    # A fullscreen window, like a maximized one, keeps the size it goes back to.
    ({"fullscreen": True}, (1920, 1200), (1100, 750)),
    # No one made a window that large: it is fitted to the output, not drawn
    # in one buffer of 40 GB.
    ({"width": 100000, "height": 100000}, (1920, 1200), (1920, 1200)),
], ids=["normal", "maximized", "fullscreen", "beyond the output"])
def test_a_wayland_session_restores_size_and_states_and_keeps_the_x11_place(launch, home, site, states, inner,
                                                                             kept_size):
    saved = {"width": 1100, "height": 750, "x": 130, "y": 90, "prev_x": 40, "prev_y": 30, **states}
    keep_state(home, **saved)
    site.page("/", reporting_page(INNER_SIZE))
    home.keep_server(site.origin + "/")
    app = launch()
    assert inner_size_becomes(site, inner) == inner
    assert app.stop() == 0
    kept = json.loads(state_file(home).read_text())["main"]
    assert {k: kept[k] for k in saved} == {**saved, "width": kept_size[0], "height": kept_size[1]}


@pytest.mark.x11
def test_a_window_comes_back_at_its_size_on_screen_at_another_scale(launch, home, screen):
    # Kept by a session at twice the scale: the window showed 2560 by 1680
    # physical pixels, 1280 by 840 of the toolkit's.
    app = launch(env={"GDK_SCALE": "2"})
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    assert screen.size(window) == (2 * 1280, 2 * 840)
    assert app.stop() == 0
    kept = json.loads(state_file(home).read_text())["main"]
    assert (kept["width"], kept["height"], kept["logical"]) == (1280, 840, True)

    app = launch(env={"GDK_SCALE": "1"})
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    assert screen.size(window) == (1280, 840)
    assert app.stop() == 0


@pytest.mark.x11
def test_an_old_file_in_physical_pixels_is_read_at_the_sessions_scale(launch, home, screen):
    keep_state(home, width=1600, height=1000)
    app = launch(env={"GDK_SCALE": "2"})
    window = screen.window_of(app, "zolt")
    wait_for(lambda: screen.mapped(window), what="the window")
    assert screen.size(window) == (1600, 1000)
    assert app.stop() == 0
    kept = json.loads(state_file(home).read_text())["main"]
    assert (kept["width"], kept["height"], kept["logical"]) == (800, 500, True)
