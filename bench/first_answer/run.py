#!/usr/bin/python3
"""How soon a start shows its first answer, and how many probes it took, for
a kept server that answers plainly, fails (500), answers its probe slowly or
redirects to another site.

For each start: the time from exec to the outcome the user sees (for a
server that lets the window in, its page's request; for one that redirects
elsewhere, the launcher's view offering the new address, read off the
screen), and the HEAD requests the kept server got. Run by hand:
    bench/first_answer/run.py [BUILD_DIR] [ROUNDS] [REFERENCE_BUILD_DIR...]
Reference builds (a folder holding `zolt-desktop`, `zolt-desktop-window.so`,
`zolt-desktop-fetch` and `zolt-desktop-web`, as a build makes them) run in
the same rounds, interleaved, so a change is measured against the app
without it on the same loaded machine. Every round is a first start.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from Xlib import X, display as xdisplay

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from common import end, start_bus, start_xvfb  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
REFERENCES = [Path(a) for a in sys.argv[3:]]
# How long the slow server keeps its answer to a probe.
SLOW_MS = 2000
# The launcher's accent, as the screen's bytes hold it (blue, green, red),
# and how much of it a view with buttons shows (see tests/e2e/harness).
ACCENT = bytes([0xFF, 0xA8, 0xB6])
BUTTON_AREA = 1500
PAGE = b"<!doctype html><title>bench</title><p>hello</p>"
KINDS = ("plain", "500", "slow probe", "moved")
GIVE_UP = 40.0


class Server:
    """The kept server, answering as the kind says; keeps every request."""

    def __init__(self, elsewhere=""):
        self.events = []
        self.kind = "plain"
        server = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def answer(self):
                server.events.append((time.monotonic(), self.command, self.path))
                if self.command == "HEAD" and server.kind == "slow probe":
                    time.sleep(SLOW_MS / 1000)
                status = {"500": 500, "moved": 302}.get(server.kind, 200)
                self.send_response(status)
                if status == 302:
                    self.send_header("Location", elsewhere)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(PAGE)

            do_HEAD = answer
            do_GET = answer

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def since(self, start, method):
        return [t for t, m, p in list(self.events) if t >= start and m == method and p == "/"]


def buttons_shown(screen, pid):
    """Whether a window of pid shows the launcher's buttons."""
    atom = screen.intern_atom("_NET_WM_PID")
    for w in screen.screen().root.query_tree().children:
        try:
            owner = w.get_full_property(atom, X.AnyPropertyType)
            if not owner or owner.value[0] != pid or w.get_wm_name() != "zolt":
                continue
            g = w.get_geometry()
            data = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
            if data.count(ACCENT) > BUTTON_AREA:
                return True
        except Exception:  # the window may not be mapped yet
            continue
    return False


def measure(program, env, server, screen, kind):
    server.kind = kind
    start = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    outcome = None
    try:
        while outcome is None and time.monotonic() - start < GIVE_UP:
            if kind == "moved":
                if buttons_shown(screen, proc.pid):
                    outcome = time.monotonic()
            elif server.since(start, "GET"):
                outcome = server.since(start, "GET")[0]
            time.sleep(0.02)
        heads = len(server.since(start, "HEAD"))
    finally:
        end(proc)
    return ((outcome - start) * 1000 if outcome else float("nan")), heads


def main():
    scratch = Path(tempfile.mkdtemp(prefix="zolt-bench-"))
    xvfb, name = start_xvfb()
    screen = xdisplay.Display(name)
    bus, address = start_bus()
    elsewhere = Server()
    server = Server(elsewhere.url)
    try:
        builds = {"zolt-desktop": BUILD}
        for ref in REFERENCES:
            builds[ref.resolve().name] = ref
        rows = {(b, k): [] for b in builds for k in KINDS}
        loads = []
        for i in range(ROUNDS):
            order = list(rows) if i % 2 == 0 else list(rows)[::-1]
            for build, kind in order:
                home = scratch / f"{build}-{kind}-{i}".replace(" ", "-")
                for d in ("home", "config", "data", "cache", "runtime"):
                    (home / d).mkdir(parents=True, mode=0o700)
                kept = home / "config" / "example.zolt.desktop"
                kept.mkdir()
                (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % server.url)
                env = {"PATH": "/usr/bin:/bin", "DISPLAY": name, "DBUS_SESSION_BUS_ADDRESS": address,
                       "HOME": str(home / "home"), "XDG_CONFIG_HOME": str(home / "config"),
                       "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                       "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1"}
                rows[(build, kind)].append(measure(str(builds[build] / "zolt-desktop"), env, server, screen, kind))
            loads.append(os.getloadavg()[0])
        median = lambda xs: statistics.median(xs) if xs else float("nan")
        print(f"{ROUNDS} rounds, medians, first starts; the slow server answers its probe after {SLOW_MS} ms;"
              f" load average (1 min) {min(loads):.2f}-{max(loads):.2f}, median {median(loads):.2f}")
        print(f"{'':16} {'server':>11} {'outcome (ms)':>13} {'HEADs per start':>16}")
        for (build, kind), runs in rows.items():
            times = [t for t, _ in runs if t == t]
            heads = sorted({h for _, h in runs})
            print(f"{build:16} {kind:>11} {median(times):13.0f} {'/'.join(map(str, heads)):>16}"
                  + ("" if len(times) == len(runs) else f"  ({len(runs) - len(times)} gave up)"))
    finally:
        server.httpd.shutdown()
        elsewhere.httpd.shutdown()
        bus.terminate()
        screen.close()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
