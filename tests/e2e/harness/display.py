"""The display as the desktop sees the app's windows: an X client that
finds, reads and closes them, a Wayland compositor, a watch on the
window's main loop, and the window-state file a window manager session leaves."""

import os
import subprocess
from pathlib import Path

from conftest import PATIENCE, wait_for
from harness.bus import end_process


def start_xvfb():
    """An Xvfb server that picks a free display itself: the process and the
    display's name."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{number}"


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
    """Weston, the compositor of a Wayland session, with its socket in the
    given runtime folder, a desktop shell and a 1920x1200 output. It runs in
    a window on an Xvfb of its own, for the seat that brings: a compositor
    without one (the headless kind) is no session a user has, and GTK
    complains at every start that it finds no keyboard. The app itself sees
    only the Wayland socket."""

    CONFIG = Path(__file__).with_name("weston") / "weston.ini"
    SOCKET = "wayland-zolt"  # not the default name, so only a client told of it connects

    def __init__(self, runtime: Path, log: Path):
        self.socket = self.SOCKET
        self.xvfb, x_display = start_xvfb()
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", f"--socket={self.SOCKET}", "--width=1920",
             "--height=1200", f"--config={self.CONFIG}", f"--log={log}"],
            env={"XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin", "DISPLAY": x_display},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = runtime / self.SOCKET
        wait_for(lambda: self.proc.poll() is not None or path.is_socket(), what="weston's socket")
        if self.proc.poll() is not None:
            end_process(self.xvfb)
            raise RuntimeError("weston did not start: " + log.read_text(errors="replace"))

    def close(self):
        end_process(self.proc)
        end_process(self.xvfb)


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


class WindowStates:
    """The part of a window manager that grants a window's requests to change
    its state (fullscreen, maximized): it hears the requests the app sends to
    the root window and writes the window's _NET_WM_STATE, as a window manager
    would. Nothing else of a window manager: windows map as they ask."""

    ADD, REMOVE, TOGGLE = 1, 0, 2

    def __init__(self, display_name):
        from Xlib import X, display, error
        self.X = X
        self.error = error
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
            try:
                state = set(self.state(e.window))
                for atom in (first, second):
                    if not atom:
                        continue
                    if action == self.ADD or (action == self.TOGGLE and atom not in state):
                        state.add(atom)
                    else:
                        state.discard(atom)
                e.window.change_property(self.net_wm_state, self.display.intern_atom("ATOM"), 32, sorted(state))
                self.display.sync()
            except self.error.BadWindow:
                # A window that asked and went away before the answer (a
                # dialog, a tooltip) needs none.
                continue

    def state(self, window):
        prop = window.get_full_property(self.net_wm_state, self.X.AnyPropertyType)
        return list(prop.value) if prop else []

    def has(self, window, name):
        self.pump()
        return self.display.intern_atom(name) in self.state(self.display.create_resource_object("window", window.id))

    def close(self):
        self.display.close()
