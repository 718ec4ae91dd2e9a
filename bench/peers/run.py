#!/usr/bin/python3
"""The app against what a user would pick instead to keep one site in a
window of its own: Chromium's app mode (`chromium --app=URL`), GNOME Web's
web-app mode (`epiphany-browser --application-mode`) and the bare WebKitGTK
window (bench/startup/bare.c), in one run, round by round interleaved.

Each program starts with a scratch profile on a small site that looks like
a real one (a 193 KB script, a clock that ticks every second, an open
WebSocket) and is measured for:
  start      exec → the site's first request, exec → the page's script ran
  memory     PSS of the whole process tree split into anonymous, file and
             shared memory, and its USS, once the page has been shown for
             the shown period
  shown      CPU seconds and context switches of the tree and of the
             display server (Xvfb, or Weston) while the window is shown
  hidden     the same with the window hidden: the app and the bare window
             close to the tray (or hide); the peers are minimised by the
             window manager, when one runs (openbox)
  link       a second start handed a link, exec → the page showing it (the
             app: `zolt-desktop zolt://…`; the peers: their command with
             another address of the site)
Then the medians, the medians of the per-round ratios to the app, and the
load average, which on a shared machine moves every figure: read the ratios.

Run by hand (not a test), as root or as a user:
    bench/peers/run.py [--install-peers] [--rounds N] [--seconds S]
                       [--only NAME,...] [BUILD_DIR] [REFERENCE_BUILD_DIR...]
--install-peers installs the peers (and openbox) with apt first; without it
a peer that is not installed is reported as not measured. Run as root, the
bench puts itself in a network namespace of its own (only loopback: no
peer reaches anything but the local site) and drops to the user `nobody`
(ZOLT_BENCH_USER), so every program's sandbox is on, as for a user; Chromium
refuses its sandbox to root. Reference builds (folders holding a build's
`zolt-desktop`, `zolt-desktop-window.so`, `zolt-desktop-fetch` and
`zolt-desktop-web`) run in the same rounds. With ZOLT_DISPLAY_SERVER=wayland
every program runs as a Wayland client of a headless Weston of its own, and
its CPU is Weston's.
"""
import argparse
import base64
import hashlib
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
TICKS = os.sysconf("SC_CLK_TCK")
WAYLAND = os.environ.get("ZOLT_DISPLAY_SERVER", "x11") == "wayland"
WESTON_CONFIG = ROOT / "tests" / "e2e" / "harness" / "weston" / "weston.ini"
APP = "zolt-desktop"
CHROMIUM = "Chromium --app"
EPIPHANY = "GNOME Web app"
BARE = "bare WebKitGTK"
PEER_PACKAGES = {CHROMIUM: "chromium", EPIPHANY: "epiphany-browser"}
EPIPHANY_ID = "org.gnome.Epiphany.WebApp_zoltbench"
# Waits for a program's own events: generous, as the machine is shared.
PATIENCE = 60
SCRIPT_BYTES = 193 * 1024

PAGE = b"""<!doctype html><html lang="en"><meta charset="utf-8"><title>Team chat</title>
<style>
body { margin: 0; font: 15px/1.4 sans-serif; display: grid; grid-template-columns: 240px 1fr; height: 100vh; }
nav { background: #3b2e4a; color: #eee; padding: 12px; } nav li { list-style: none; padding: 4px 0; }
main { display: grid; grid-template-rows: auto 1fr auto; } header { padding: 8px 16px; border-bottom: 1px solid #ddd; }
#log { padding: 16px; overflow: auto; } #log p { margin: 0 0 10px; } input { margin: 12px; padding: 8px; }
</style>
<nav><b>acme</b><ul><li># general<li># random<li># releases<li># support<li>@ alice<li>@ bob</ul></nav>
<main><header># general <span id="clock"></span></header><div id="log"></div><input placeholder="Message"></main>
<script src="/app.js"></script>"""

# The site's script: a bundle's worth of code the engine has to parse and
# compile, then a clock, a socket and the reports the bench waits for.
SCRIPT_HEAD = b"""'use strict';
const report = (what) => fetch('/seen/' + what, { cache: 'no-store', keepalive: true });
report('ran');
const clock = document.getElementById('clock');
setInterval(() => { clock.textContent = new Date().toLocaleTimeString(); }, 1000);
const log = document.getElementById('log');
for (let i = 0; i < 40; i++) {
  const p = document.createElement('p');
  p.textContent = 'member ' + (i % 7) + ': message number ' + i + ' about the release and the plans for it';
  log.appendChild(p);
}
const socket = new WebSocket('ws://' + location.host + '/ws');
socket.onopen = () => report('ready');
document.addEventListener('visibilitychange', () => report('visibility/' + document.visibilityState));
if (location.search.startsWith('?link=')) report('link/' + location.search.slice(6));
else if (location.pathname.startsWith('/acme/-/')) report('link' + location.pathname);
if (window.zoltDesktop) window.zoltDesktop.onNavigate((path) => report('link' + path));
"""


def script():
    parts = [SCRIPT_HEAD]
    n = 0
    while sum(map(len, parts)) < SCRIPT_BYTES:
        parts.append(b"function module%d(state, action) { const next = Object.assign({}, state);"
                     b" switch (action.type) { case 'add': next.items = (state.items || []).concat([action.item]);"
                     b" break; case 'drop': next.items = (state.items || []).filter((x) => x.id !== action.id);"
                     b" break; default: return state; } return next; }\n" % n)
        n += 1
    return b"".join(parts)


class Site:
    def __init__(self):
        self.seen = []
        self.sockets = []
        site = self
        body = script()

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def reply(self, data, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def do_HEAD(self):
                site.seen.append((time.monotonic(), "request"))
                self.reply(PAGE, "text/html")

            def do_GET(self):
                site.seen.append((time.monotonic(), "request"))
                path = self.path.split("?")[0]
                if path.startswith("/seen/"):
                    site.seen.append((time.monotonic(), self.path[6:]))
                    self.reply(b"", "text/plain")
                elif path == "/app.js":
                    self.reply(body, "text/javascript")
                elif path == "/ws":
                    key = self.headers["Sec-WebSocket-Key"]
                    accept = base64.b64encode(
                        hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
                    self.send_response(101)
                    self.send_header("Upgrade", "websocket")
                    self.send_header("Connection", "Upgrade")
                    self.send_header("Sec-WebSocket-Accept", accept)
                    self.end_headers()
                    self.wfile.flush()
                    # Held open until the page goes; nothing is said on it.
                    while self.connection.recv(4096):
                        pass
                    self.close_connection = True
                elif path == "/" or path.startswith("/acme"):
                    self.reply(PAGE, "text/html")
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

        class Quiet(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a page's connection cut when its program ends

        self.httpd = Quiet(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, what, since, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, w in list(self.seen):
                if t >= since and w == what:
                    return t
            time.sleep(0.005)
        return None


def usage(pids):
    """CPU seconds and context switches (of every thread) of each process."""
    out = {}
    for p in pids:
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            switches = 0
            for task in Path(f"/proc/{p}/task").iterdir():
                for line in (task / "status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            out[p] = ((int(fields[11]) + int(fields[12])) / TICKS, switches)
        except OSError:
            pass
    return out


def spent(before, after):
    """CPU seconds and context switches between two readings, of the
    processes in both: one that ended or began between them (a thread's
    counts go with it) would count what it did outside the period."""
    both = before.keys() & after.keys()
    return (sum(after[p][0] - before[p][0] for p in both), sum(after[p][1] - before[p][1] for p in both))


MEMORY = ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem")


def memory(pids):
    """MiB of the tree: PSS, its anonymous, file and shared parts, and USS;
    and the PSS of each process by name."""
    total = dict.fromkeys((*MEMORY, "USS"), 0)
    each = {}
    for p in pids:
        try:
            name = Path(f"/proc/{p}/comm").read_text().strip()
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                key, _, value = line.partition(":")
                kib = int(value.split()[0]) if key in (*MEMORY, "Private_Clean", "Private_Dirty") else 0
                if key in MEMORY:
                    total[key] += kib
                if key in ("Private_Clean", "Private_Dirty"):
                    total["USS"] += kib
                if key == "Pss":
                    each[name] = each.get(name, 0) + kib / 1024
        except (OSError, ValueError, IndexError):
            pass
    return {k: v / 1024 for k, v in total.items()}, each


class Desktop:
    """The display server (Xvfb with openbox when installed, or a headless
    Weston per program) and the session bus."""

    def __init__(self, scratch):
        self.scratch = scratch
        # The services the bus starts (GNOME Web's portal and settings) live
        # in a home of their own.
        self.home = scratch / "session"
        self.home.mkdir(mode=0o700)
        self.bus, self.address = start_bus({"PATH": "/usr/bin:/bin", "HOME": str(self.home),
                                            "XDG_RUNTIME_DIR": str(self.home)})
        self.wm = None
        if WAYLAND:
            self.xvfb = None
            return
        self.xvfb, self.display = start_xvfb()
        if shutil.which("openbox"):
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin",
                                                                      "HOME": str(scratch)},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        from Xlib import display as xdisplay
        self.x = xdisplay.Display(self.display)

    def server_pids(self, weston):
        return [weston.pid] if weston else [self.xvfb.pid]

    def start_weston(self, runtime):
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=wayland-bench",
                                   "--width=1920", "--height=1200", f"--config={WESTON_CONFIG}"],
                                  env={"XDG_RUNTIME_DIR": str(runtime), "PATH": "/usr/bin:/bin"},
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while not (runtime / "wayland-bench").is_socket():
            if weston.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("weston did not start")
            time.sleep(0.02)
        return weston

    def shown_windows(self, pids):
        from Xlib import X
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        found = []
        for w in self.x.screen().root.query_tree().children:
            for c in [w, *w.query_tree().children]:  # under a window manager, its frame holds the window
                try:
                    owner = c.get_full_property(pid_atom, X.AnyPropertyType)
                    if owner and owner.value[0] in pids and c.get_attributes().map_state == X.IsViewable:
                        found.append(c)
                except Exception:  # a window gone meanwhile
                    pass
        return found

    def close(self, pids):
        """What a window manager sends for the close button."""
        from Xlib import X
        from Xlib.protocol import event
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        for w in self.shown_windows(pids):
            w.send_event(event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        self.x.flush()

    def minimise(self, pids):
        """What a window manager does for the minimise button (ICCCM's
        WM_CHANGE_STATE to IconicState): only a window manager acts on it."""
        from Xlib import X
        from Xlib.protocol import event
        change = self.x.intern_atom("WM_CHANGE_STATE")
        root = self.x.screen().root
        for w in self.shown_windows(pids):
            root.send_event(event.ClientMessage(window=w, client_type=change, data=(32, [3, 0, 0, 0, 0])),
                            event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    def end(self):
        for p in (self.wm, self.xvfb, self.bus):
            if p:
                p.terminate()


def profile(scratch, number, round_no):
    home = scratch / f"{number}.{round_no}"
    for d in ("home", "config", "data", "cache"):
        (home / d).mkdir(parents=True, mode=0o700, exist_ok=True)
    # The runtime folder under /tmp, as the engine's sandbox expects of it
    # (its bus proxy does not start from one under /var/tmp).
    runtime = Path(tempfile.mkdtemp(prefix=f"zbp.{number}.{round_no}."))
    (home / "runtime").symlink_to(runtime)
    return home


def environment(home, desktop):
    env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": desktop.address, "HOME": str(home / "home"),
           "XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
           "XDG_CACHE_HOME": str(home / "cache"), "XDG_RUNTIME_DIR": str((home / "runtime").resolve()), "NO_AT_BRIDGE": "1",
           "LANG": "C.UTF-8",
           # GNOME Web's settings (no content filters to fetch) stay in the profile.
           "GSETTINGS_BACKEND": "keyfile"}
    if WAYLAND:
        env.update({"WAYLAND_DISPLAY": "wayland-bench", "GDK_BACKEND": "wayland"})
    else:
        env["DISPLAY"] = desktop.display
    settings = home / "config" / "glib-2.0" / "settings"
    settings.mkdir(parents=True, exist_ok=True)
    (settings / "keyfile").write_text("[org/gnome/epiphany/web]\nenable-adblock=false\n"
                                      "[org/gnome/epiphany]\nask-for-default=false\n")
    return env


def commands(name, builds, bare, home, url, desktop):
    """The program's first start, and its second start with a link (or None)."""
    if name in builds:
        kept = home / "config" / "example.zolt.desktop"
        kept.mkdir(parents=True, exist_ok=True)
        (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % url)
        binary = str(builds[name] / "zolt-desktop")
        return [binary], lambda n: [binary, f"zolt://acme/-/chat/dm/{n}"]
    if name == CHROMIUM:
        flags = [f"--user-data-dir={home / 'chromium'}", "--no-first-run", "--no-default-browser-check",
                 "--password-store=basic", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-features=Translate,MediaRouter,OptimizationHints"]
        if WAYLAND:
            flags.append("--ozone-platform=wayland")
        return (["chromium", *flags, f"--app={url}"],
                lambda n: ["chromium", *flags, f"--app={url}acme?link={n}"])
    if name == EPIPHANY:
        # A web app's profile, as GNOME Web makes one when a user installs a
        # site: its folder, the marker that it is an application, and its
        # desktop entry where the portal and the app look for it.
        folder = home / "data" / EPIPHANY_ID
        folder.mkdir(parents=True, exist_ok=True)
        (folder / ".app").touch()
        entry = (f"[Desktop Entry]\nName=Team chat\nType=Application\nStartupWMClass={EPIPHANY_ID}\n"
                 f"Exec=epiphany --application-mode --profile={folder} {url}\n")
        (folder / f"{EPIPHANY_ID}.desktop").write_text(entry)
        for where in (home / "home", desktop.home):
            portal = where / ".local" / "share" / "xdg-desktop-portal" / "applications"
            portal.mkdir(parents=True, exist_ok=True)
            (portal / f"{EPIPHANY_ID}.desktop").write_text(entry)
        argv = ["epiphany-browser", "--application-mode", f"--profile={folder}"]
        return [*argv, url], lambda n: [*argv, f"{url}acme?link={n}"]
    return [str(bare), "--sandbox", "--hide-on-close", url], None


def measure(name, argv, second, env, site, desktop, runtime, seconds, round_no):
    """One program's figures, a dict; a figure it could not give is absent,
    with the reason under "missing"."""
    out = {"missing": []}
    weston = desktop.start_weston(runtime) if WAYLAND else None
    server = desktop.server_pids(weston)
    since = time.monotonic()
    log = open(runtime / "stderr.log", "wb")
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        # One patience for the three: a program that never asked waits once.
        deadline = since + PATIENCE
        first = site.wait_for("request", since)
        ran = first and site.wait_for("ran", since, max(0, deadline - time.monotonic()))
        ready = ran and site.wait_for("ready", since, max(0, deadline - time.monotonic()))
        if not (first and ran and ready):
            lines = (runtime / "stderr.log").read_bytes().decode(errors="replace").strip().splitlines()
            out["missing"].append("the page never loaded" + (f" ({lines[-1][:200]})" if lines else ""))
            return out
        out["first request"] = first - since
        out["script ran"] = ran - since
        time.sleep(2)  # the first paints and the start's own work
        pids = tree(proc.pid)
        t0, x0 = usage(pids), usage(server)
        time.sleep(seconds)
        pids = tree(proc.pid)
        t1, x1 = usage(pids), usage(server)
        if proc.poll() is not None:
            out["missing"].append(f"the program ended while shown ({proc.returncode})")
            return out
        out["shown CPU"], out["shown switches"] = spent(t0, t1)
        out["display CPU"], out["display switches"] = spent(x0, x1)
        out["memory"], out["each"] = memory(pids)

        asked = time.monotonic()
        if name in (APP, BARE) or name not in (CHROMIUM, EPIPHANY):
            if WAYLAND:
                out["missing"].append("hidden: no way to close a window from outside under Weston")
            else:
                desktop.close(pids)
        elif WAYLAND or not desktop.wm:
            out["missing"].append("hidden: no window manager to minimise it")
        else:
            desktop.minimise(pids)
        if not [m for m in out["missing"] if m.startswith("hidden")]:
            if site.wait_for("visibility/hidden", asked, 20) is None:
                out["missing"].append("hidden: the page never went hidden")
            else:
                time.sleep(2)
                pids = tree(proc.pid)
                h0 = usage(pids)
                time.sleep(seconds)
                h1 = usage(tree(proc.pid))
                out["hidden CPU"], out["hidden switches"] = spent(h0, h1)

        if second is None:
            out["missing"].append("link: no second start to hand one to")
        else:
            tag = f"r{round_no}"
            sent = time.monotonic()
            subprocess.Popen(second(tag), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            got = site.wait_for(f"link/acme/-/chat/dm/{tag}", sent, 30) if name not in (CHROMIUM, EPIPHANY) \
                else site.wait_for(f"link/{tag}", sent, 30)
            if got:
                out["link"] = got - sent
            else:
                out["missing"].append("link: the page never showed it")
    finally:
        # The whole tree: a peer's second start may have handed over and
        # ended, or be its own process still.
        pids = tree(proc.pid)
        end(proc)
        for p in pids[1:]:
            try:
                os.kill(p, 15)
            except OSError:
                pass
        if weston:
            weston.terminate()
            weston.wait(10)
        log.close()
    return out


FIGURES = [("first request", "start s", 1), ("script ran", "ran s", 1), ("Pss", "PSS MiB", 2),
           ("Pss_Anon", "anon", 2), ("Pss_File", "file", 2), ("Pss_Shmem", "shmem", 2), ("USS", "USS", 2),
           ("shown CPU", "shown s", 1), ("shown switches", "sw", 1), ("display CPU", "display s", 1),
           ("display switches", "d.sw", 1), ("hidden CPU", "hidden s", 1), ("hidden switches", "h.sw", 1),
           ("link", "link s", 1)]


def figure(run, key, where):
    return run["memory"].get(key) if where == 2 and "memory" in run else run.get(key)


def report(rows, loads, seconds, rounds):
    median = lambda xs: statistics.median(xs) if xs else None
    show = lambda v, w: f"{v:>{w}.2f}" if isinstance(v, float) else f"{v:>{w}.0f}" if v is not None else f"{'—':>{w}}"
    print()
    print(f"{rounds} rounds, medians; {'Wayland (headless Weston)' if WAYLAND else 'X11 (Xvfb)'};"
          f" {seconds} s shown and {seconds} s hidden; load average (1 min) {min(loads):.2f}-{max(loads):.2f},"
          f" median {median(loads):.2f}, on {os.cpu_count()} cores")
    width = [max(len(h), 8) for _, h, _ in FIGURES]
    print(f"{'':18}" + "".join(f" {h:>{w}}" for (_, h, _), w in zip(FIGURES, width)))
    for name, runs in rows.items():
        values = []
        for key, _, where in FIGURES:
            col = [figure(r, key, where) for r in runs]
            col = [v for v in col if v is not None]
            m = median(col)
            values.append(float(m) if m is not None and where == 1 and "switches" not in key else m)
        print(f"{name:18}" + "".join(f" {show(v, w)}" for v, w in zip(values, width)))
    print(f"medians of the per-round ratios to {APP}")
    for name, runs in rows.items():
        if name == APP:
            continue
        values = []
        for key, _, where in FIGURES:
            pairs = [(figure(a, key, where), figure(b, key, where)) for a, b in zip(runs, rows[APP])]
            m = median([a / b for a, b in pairs if a is not None and b and b > 0])
            values.append(float(m) if m is not None else None)
        print(f"{name:18}" + "".join(f" {show(v, w)}" for v, w in zip(values, width)))
    print("PSS by process (MiB, medians)")
    for name, runs in rows.items():
        names = sorted({p for r in runs for p in r.get("each", {})})
        parts = [f"{p} {median([r['each'].get(p, 0) for r in runs if 'each' in r]):.0f}" for p in names]
        print(f"  {name}: " + ", ".join(parts))
    for name, runs in rows.items():
        reasons = sorted({m for r in runs for m in r["missing"]})
        if reasons:
            print(f"{name}: not measured: " + "; ".join(reasons))


def install_peers():
    packages = [p for p in (*PEER_PACKAGES.values(), "openbox") if not shutil.which(p.replace("-browser", ""))]
    if packages:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *packages], check=True,
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def confine(args):
    """As root: a network namespace with loopback alone, and the bench again
    as an unprivileged user in it."""
    user = os.environ.get("ZOLT_BENCH_USER", "nobody")
    again = [a for a in sys.argv[1:] if a != "--install-peers"]
    inner = (f"ip link set lo up && exec setpriv --reuid={user} --regid=$(id -g {user}) --clear-groups"
             f" env ZOLT_BENCH_CONFINED=1 ZOLT_DISPLAY_SERVER={os.environ.get('ZOLT_DISPLAY_SERVER', 'x11')}"
             f" /usr/bin/python3 {Path(__file__).resolve()} " + " ".join(map(shlex_quote, again)))
    return subprocess.run(["unshare", "--net", "sh", "-c", inner]).returncode


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("references", nargs="*")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--only", default="", help="programs to measure, by name, comma-separated")
    parser.add_argument("--install-peers", action="store_true")
    args = parser.parse_args()
    if args.install_peers:
        install_peers()
    if os.geteuid() == 0 and not os.environ.get("ZOLT_BENCH_CONFINED"):
        sys.exit(confine(args))

    build = Path(args.build).resolve()
    # Not under /tmp: WebKit's sandbox gives each web process a /tmp of its
    # own, and GNOME Web's web processes reach their window through a socket
    # in its profile.
    scratch = Path(tempfile.mkdtemp(prefix="zbp.", dir="/var/tmp"))
    bare = build_bare_window(scratch)
    builds = {APP: build}
    for ref in args.references:
        builds[Path(ref).resolve().name] = Path(ref).resolve()
    names = [*builds, CHROMIUM, EPIPHANY, BARE]
    if args.only:
        wanted = args.only.split(",")
        names = [n for n in names if n in wanted or n == APP]
    for peer, package in PEER_PACKAGES.items():
        if peer in names and not shutil.which(package.replace("-browser", "")):
            print(f"{peer}: not measured: {package} is not installed (--install-peers installs it)")
            names.remove(peer)
    desktop = Desktop(scratch)
    site = Site()
    rows = {name: [] for name in names}
    loads = []
    print(f"load average {os.getloadavg()[0]:.2f} at the start; window manager:"
          f" {'openbox' if desktop.wm else 'none'}", flush=True)
    try:
        for i in range(args.rounds):
            # Every other round in reverse, so that none always starts while
            # the one before it is still ending.
            for name in (names if i % 2 == 0 else names[::-1]):
                home = profile(scratch, names.index(name), i)
                env = environment(home, desktop)
                argv, second = commands(name, builds, bare, home, site.url, desktop)
                runtime = (home / "runtime").resolve()
                try:
                    run = measure(name, argv, second, env, site, desktop, runtime, args.seconds, i)
                finally:
                    shutil.rmtree(runtime, ignore_errors=True)
                rows[name].append(run)
                m = run.get("memory", {})
                print(f"round {i + 1} {name:18} start {run.get('first request', float('nan')):.2f} s"
                      f"  PSS {m.get('Pss', float('nan')):.0f} MiB (shmem {m.get('Pss_Shmem', float('nan')):.0f})"
                      f"  shown {run.get('shown CPU', float('nan')):.2f} s + display"
                      f" {run.get('display CPU', float('nan')):.2f} s  hidden {run.get('hidden CPU', float('nan')):.2f} s"
                      f"  link {run.get('link', float('nan')):.2f} s" + (f"  ({'; '.join(run['missing'])})"
                                                                         if run["missing"] else ""), flush=True)
            loads.append(os.getloadavg()[0])
        report(rows, loads, args.seconds, args.rounds)
    finally:
        site.httpd.shutdown()
        desktop.end()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
