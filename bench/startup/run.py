#!/usr/bin/python3
"""Start-up and memory of the app against a bare WebKitGTK window, in one run.

For each program: time from exec to the first request reaching a local
server (for the app: the launcher's HEAD probe, then the site's page), and
the PSS of the whole process tree once the page has loaded. Run by hand:
    bench/startup/run.py [BUILD_DIR] [ROUNDS] [REFERENCE_BUILD_DIR...]
Reference builds (other commits of the app, built apart; a folder holding
just the files a build makes at its top: `zolt-desktop`,
`zolt-desktop-window.so` and, where the build has them, `zolt-desktop-fetch`
and the `zolt-desktop-web` folder, will do) run in the same rounds,
interleaved, so that a change is measured against the app without it
on the same loaded machine. Besides the medians of each figure, the medians
of the per-round ratios against the sandboxed bare window are printed: a
round's programs share the machine's load, so the ratios move far less than
the times. The sandboxed bare window whose pages run one line of script
first ("bare, scripted") shows what any page API costs the engine over a
page of plain markup. With ZOLT_DISPLAY_SERVER=wayland every program
runs as a Wayland client of a headless Weston started for it (not timed),
its socket in the program's runtime folder as a session has it. With
ZOLT_BENCH_WARM=1 every program keeps its home, configuration, data and cache
folders from round to round, after one round that is not counted, as a
user's second and later starts do (a warm shader cache, a kept window size):
by default every round is a first start.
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

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from common import build_bare_window, end, start_bus, start_xvfb, tree  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
REFERENCES = [Path(a) for a in sys.argv[3:]]
FLOOR = "bare, sandboxed"
WAYLAND = os.environ.get("ZOLT_DISPLAY_SERVER", "x11") == "wayland"
WARM = os.environ.get("ZOLT_BENCH_WARM") == "1"
WESTON_CONFIG = ROOT / "tests" / "e2e" / "harness" / "weston" / "weston.ini"
PAGE = b"<!doctype html><title>bench</title><p>hello</p><img src='/loaded.png'>"


class Server:
    def __init__(self):
        self.events = []
        events = self.events

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def answer(self, body):
                events.append((time.monotonic(), self.command, self.path))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_HEAD(self):
                self.answer(PAGE)

            def do_GET(self):
                self.answer(PAGE if self.path == "/" else b"")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def first(self, method, path, since, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, m, p in list(self.events):
                if t >= since and m == method and p == path:
                    return t
            time.sleep(0.005)
        return None


def memory_kib(pid):
    """PSS, anonymous PSS and private memory (USS) of the whole tree, and the
    USS of the program's own process. PSS moves with whatever else on the
    machine maps the same libraries; anonymous PSS and USS do not. The web
    process's share swings by tens of MiB from run to run (its JIT and
    collector), so a change in the app's own process shows only in the last
    figure."""
    pss = anon = private = own = 0
    for p in tree(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss += int(line.split()[1])
                elif line.startswith("Pss_Anon:"):
                    anon += int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
                    own += int(line.split()[1]) if p == pid else 0
        except OSError:
            pass
    return pss, anon, private, own


def measure(argv, env, server, probe):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        head = server.first("HEAD", "/", start) if probe else None
        page = server.first("GET", "/", start)
        loaded = server.first("GET", "/loaded.png", start)
        time.sleep(1.0)  # let the page settle before reading memory
        pss, anon, private, own = memory_kib(proc.pid)
    finally:
        end(proc)
    ms = lambda t: (t - start) * 1000 if t else float("nan")
    return ms(head), ms(page), ms(loaded), pss / 1024, anon / 1024, private / 1024, own / 1024


def start_weston(runtime):
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=wayland-bench", "--width=1920",
                               "--height=1200", f"--config={WESTON_CONFIG}"],
                              env={"XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin"},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while not (runtime / "wayland-bench").is_socket():
        if weston.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("weston did not start")
        time.sleep(0.02)
    return weston


def main():
    bare = build_bare_window(BUILD)

    scratch = Path(tempfile.mkdtemp(prefix="zolt-bench-"))
    xvfb, display = start_xvfb()
    bus, address = start_bus()
    server = Server()
    try:
        builds = {"zolt-desktop": BUILD}
        for ref in REFERENCES:
            builds[ref.resolve().name] = ref
        rows = {name: [] for name in builds}
        rows["bare window"] = []
        rows[FLOOR] = []
        rows["bare, scripted"] = []
        loads = []
        for i in range(-1 if WARM else 0, ROUNDS):
            # Every other round runs the programs in reverse order, so that
            # none always starts while the one before it is still ending.
            for name in (list(rows) if i % 2 == 0 else list(rows)[::-1]):
                home = scratch / (name if WARM else f"{name}-{i}").replace(" ", "-")
                for d in ("home", "config", "data", "cache"):
                    (home / d).mkdir(parents=True, mode=0o700, exist_ok=True)
                # A session's runtime folder lasts one session.
                runtime = scratch / f"{name}-{i}-runtime".replace(" ", "-")
                runtime.mkdir(mode=0o700)
                env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
                       "HOME": str(home / "home"), "XDG_CONFIG_HOME": str(home / "config"),
                       "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                       "XDG_RUNTIME_DIR": str(runtime), "NO_AT_BRIDGE": "1"}
                weston = start_weston(runtime) if WAYLAND else None
                if weston:
                    del env["DISPLAY"]
                    env.update({"WAYLAND_DISPLAY": "wayland-bench", "GDK_BACKEND": "wayland"})
                try:
                    if name in builds:
                        kept = home / "config" / "example.zolt.desktop"
                        kept.mkdir(parents=True, exist_ok=True)
                        (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % server.url)
                        figures = measure([str(builds[name] / "zolt-desktop")], env, server, True)
                    elif name == "bare window":
                        figures = measure([str(bare), server.url], env, server, False)
                    elif name == FLOOR:
                        figures = measure([str(bare), "--sandbox", server.url], env, server, False)
                    else:
                        figures = measure([str(bare), "--sandbox", "--script", server.url], env, server, False)
                    if i >= 0:
                        rows[name].append(figures)
                finally:
                    if weston:
                        weston.terminate()
                        weston.wait(10)
            if i >= 0:
                loads.append(os.getloadavg()[0])
        median = lambda xs: statistics.median(xs) if xs else float("nan")
        known = lambda col: [x for x in col if x == x]
        print(f"{ROUNDS} rounds, medians, {'Wayland (headless Weston)' if WAYLAND else 'X11 (Xvfb)'},"
              f" {'warm starts' if WARM else 'first starts'};"
              f" load average (1 min) {min(loads):.2f}-{max(loads):.2f}, median {median(loads):.2f}")
        print(f"{'':16} {'probe (ms)':>11} {'page (ms)':>10} {'loaded (ms)':>12} {'PSS (MiB)':>10}"
              f" {'anon PSS':>9} {'USS (MiB)':>10} {'own USS':>8}")
        for name, runs in rows.items():
            med = [median(known(col)) for col in zip(*runs)]
            print(f"{name:16} {med[0]:11.0f} {med[1]:10.0f} {med[2]:12.0f} {med[3]:10.1f} {med[4]:10.1f}"
                  f" {med[5]:10.1f} {med[6]:8.1f}")
        print(f"medians of per-round ratios against the {FLOOR} window")
        print(f"{'':16} {'page':>7} {'loaded':>7} {'PSS':>7} {'anon PSS':>9}")
        for name, runs in rows.items():
            if name == FLOOR:
                continue
            ratio = lambda i: median(known([a[i] / b[i] for a, b in zip(runs, rows[FLOOR]) if b[i]]))
            print(f"{name:16} {ratio(1):7.3f} {ratio(2):7.3f} {ratio(3):7.3f} {ratio(4):9.3f}")
    finally:
        server.httpd.shutdown()
        bus.terminate()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
