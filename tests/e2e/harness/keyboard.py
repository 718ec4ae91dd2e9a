"""Drives the main window with the keyboard, as a user would."""

import subprocess
import time

from conftest import PATIENCE, wait_for


def main_window(display):
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^zolt$"], env={"DISPLAY": display},
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    return wait_for(find, what="the main window")


# The launcher's accent, the fill of its primary buttons.
ACCENT = (0xB6, 0xA8, 0xFF)
# A primary button fills a few thousand pixels; the launcher's mark and its
# pulsing dot, drawn in every view, fewer than six hundred.
BUTTON_AREA = 1500
# The fill of the launcher's fields and plain buttons. The choose view's
# address field alone, as wide as the view, fills over fifteen thousand
# pixels; the plain buttons of the other views fill less than half of that.
SURFACE = (0x17, 0x17, 0x1B)
FIELD_AREA = 12000


def wait_for_buttons(screen, window, timeout=PATIENCE):
    """Until the launcher shows a view with buttons to press (offline, moved,
    choose): a start asks the server before the window opens, so no request
    to it says when the view is there."""
    shown = screen.window(window)
    wait_for(lambda: screen.area(shown, ACCENT) > BUTTON_AREA, timeout, interval=0.2, what="the launcher's buttons")


def wait_for_no_buttons(screen, window):
    """Until the launcher shows no buttons: it is connecting."""
    shown = screen.window(window)
    wait_for(lambda: screen.area(shown, ACCENT) < BUTTON_AREA, interval=0.2, what="the launcher to connect")


def wait_for_field(screen, window):
    """Until the launcher shows the choose view, whose field takes the focus
    as the view is shown: keys typed before that would go to the view before."""
    shown = screen.window(window)
    wait_for(lambda: screen.area(shown, SURFACE) > FIELD_AREA, interval=0.2, what="the launcher's address field")


def release_held_keys(display):
    """Lets go of every key the run's one display still holds down: a key
    pressed into a window that vanished mid-key stays down for the next test,
    and pressing it again then does nothing."""
    from Xlib import X
    from Xlib import display as xdisplay
    from Xlib.ext import xtest
    d = xdisplay.Display(display)
    try:
        for i, byte in enumerate(d.query_keymap()):
            for bit in range(8):
                if byte & (1 << bit):
                    xtest.fake_input(d, X.KeyRelease, i * 8 + bit)
        d.sync()
    finally:
        d.close()


def keys(display, window, *names, text=None):
    env = {"DISPLAY": display}
    release_held_keys(display)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
    if names:
        subprocess.run(["xdotool", "key", "--window", window, "--delay", "80", *names], env=env, check=True)
    if text is not None:
        subprocess.run(["xdotool", "type", "--window", window, "--delay", "20", text], env=env, check=True)
    time.sleep(0.3)


def point(display, window, x, y):
    """Moves the pointer to x, y inside the window and waits until it is there.
    xdotool's --sync waits for the pointer to move, and gives up only after
    15 s when it is already there: a nudge first makes sure it moves."""
    env = {"DISPLAY": display}
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x + 1), str(y + 1)], env=env, check=True)
    subprocess.run(["xdotool", "mousemove", "--window", window, "--sync", str(x), str(y)], env=env, check=True)


def click(display, window, button, x=400, y=300, holding=None):
    """A real pointer click (XTEST) at x, y inside the window, as a mouse
    makes it, with a key held down if asked."""
    env = {"DISPLAY": display}
    point(display, window, x, y)
    pressed = ["click", str(button)]
    if holding:
        pressed = ["keydown", holding, *pressed, "keyup", holding]
    subprocess.run(["xdotool", *pressed], env=env, check=True)
    time.sleep(0.3)


def press_leaving(display, window, *names):
    """Presses keys that take the window away (close, quit). Sent as a real
    keyboard sends them: keys sent to the window itself would be pressed and
    never released once it is gone, and repeat into the next window."""
    env = {"DISPLAY": display}
    release_held_keys(display)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
    subprocess.run(["xdotool", "key", "--delay", "80", *names], env=env, check=True)
    time.sleep(0.3)
