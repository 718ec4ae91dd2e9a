#!/usr/bin/python3
"""A page hidden in the tray: what it costs while idle, and how soon it still
hears of news, for the app against a bare WebKitGTK window hidden the same
way, in one run.

The page runs what a site does to learn of news: a WebSocket the server
writes to, a fetch the server holds until it has news, and a poll every
second from a timer. Each program shows it, is asked to close (it hides:
the app goes to the tray, the bare window, bench/startup/bare.c with
--hide-on-close, does the same), and once the page reports itself hidden it
idles for IDLE_S seconds while the web processes' CPU time and wake-ups
(context switches of all their threads) are counted. Then the server has
news EVENTS times, at uneven gaps, on all three roads at once, and notes how
long each road took to reach the page's script. Reference builds (folders
holding a build's `zolt-desktop`, `zolt-desktop-window.so`,
`zolt-desktop-fetch` and `zolt-desktop-web`) run in the same rounds,
interleaved. Run by hand:
    bench/hidden/run.py [BUILD_DIR] [ROUNDS] [REFERENCE_BUILD_DIR...]
"""
import base64
import hashlib
import os
import random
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
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
REFERENCES = [Path(a) for a in sys.argv[3:]]
IDLE_S = 30
EVENTS = 6
ROADS = ("ws", "fetch", "poll")
FLOOR = "bare, sandboxed"
TICKS = os.sysconf("SC_CLK_TCK")

PAGE = b"""<!doctype html><title>hidden</title><p>news waits here</p>
<script>
const report = (what) => fetch('/seen/' + what, { cache: 'no-store' });
const socket = new WebSocket('ws://' + location.host + '/ws');
socket.onmessage = (e) => report('ws/' + e.data);
function wait() {
  fetch('/wait', { cache: 'no-store' }).then((r) => r.text())
    .then((news) => { report('fetch/' + news); wait(); }, () => setTimeout(wait, 1000));
}
wait();
let last = '';
setInterval(() => {
  fetch('/poll', { cache: 'no-store' }).then((r) => r.text()).then((news) => {
    if (news && news !== last) { last = news; report('poll/' + news); }
  });
}, 1000);
document.addEventListener('visibilitychange', () => report('visibility/' + document.visibilityState));
socket.onopen = () => report('ready/0');
</script>"""


class Server:
    def __init__(self):
        self.seen = []
        self.news = ""
        self.changed = threading.Condition()
        self.sockets = []
        bench = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def reply(self, body, kind="text/html"):
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:  # a held request whose program has ended
                    self.close_connection = True

            def do_GET(self):
                if self.path == "/":
                    self.reply(PAGE)
                elif self.path.startswith("/seen/"):
                    bench.seen.append((time.monotonic(), self.path[6:]))
                    self.reply(b"", "text/plain")
                elif self.path == "/poll":
                    self.reply(bench.news.encode(), "text/plain")
                elif self.path == "/wait":
                    with bench.changed:
                        before = bench.news
                        bench.changed.wait_for(lambda: bench.news != before, timeout=600)
                        news = bench.news
                    self.reply(news.encode(), "text/plain")
                elif self.path == "/ws":
                    key = self.headers["Sec-WebSocket-Key"]
                    accept = base64.b64encode(
                        hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
                    self.send_response(101)
                    self.send_header("Upgrade", "websocket")
                    self.send_header("Connection", "Upgrade")
                    self.send_header("Sec-WebSocket-Accept", accept)
                    self.end_headers()
                    self.wfile.flush()
                    bench.sockets.append(self.connection)
                    # Held open until the page goes; what it sends is not read.
                    while self.connection.recv(4096):
                        pass
                    bench.sockets.remove(self.connection)
                    self.close_connection = True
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

    def publish(self, news):
        frame = b"\x81" + bytes([len(news)]) + news.encode()
        for s in list(self.sockets):
            try:
                s.sendall(frame)
            except OSError:
                pass
        with self.changed:
            self.news = news
            self.changed.notify_all()

    def wait_for(self, what, since, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, w in list(self.seen):
                if t >= since and w == what:
                    return t
            time.sleep(0.01)
        return None


def web_usage(pid):
    """CPU seconds and context switches of the web processes under pid."""
    cpu = switches = 0
    for p in tree(pid):
        try:
            if not Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces"):
                continue
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / TICKS
            for task in Path(f"/proc/{p}/task").iterdir():
                for line in (task / "status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches


def hide(display, pid):
    """Asks the program's shown top-level window to close, as a window
    manager does for the close button."""
    from Xlib import X
    from Xlib.protocol import event
    pid_atom = display.intern_atom("_NET_WM_PID")
    protocols = display.intern_atom("WM_PROTOCOLS")
    delete = display.intern_atom("WM_DELETE_WINDOW")
    for w in display.screen().root.query_tree().children:
        owner = w.get_full_property(pid_atom, X.AnyPropertyType)
        if owner and owner.value[0] == pid and w.get_attributes().map_state != X.IsUnmapped:
            w.send_event(event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0])))
    display.flush()


def measure(argv, env, server, display, round_no):
    since = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.wait_for("ready/0", since, 120):
            raise SystemExit(f"{argv[0]}: the page never loaded")
        asked = time.monotonic()
        hide(display, proc.pid)
        if not server.wait_for("visibility/hidden", asked, 30):
            raise SystemExit(f"{argv[0]}: the page never went hidden")
        cpu0, sw0 = web_usage(proc.pid)
        time.sleep(IDLE_S)
        cpu1, sw1 = web_usage(proc.pid)
        late = {road: [] for road in ROADS}
        gaps = random.Random(round_no)
        for n in range(EVENTS):
            time.sleep(gaps.uniform(1.3, 3.7))
            news = f"{round_no}-{n}"
            sent = time.monotonic()
            server.publish(news)
            for road in ROADS:
                got = server.wait_for(f"{road}/{news}", sent, 20)
                late[road].append(got - sent if got else float("inf"))
    finally:
        end(proc)
    return (cpu1 - cpu0) / IDLE_S * 1000, (sw1 - sw0) / IDLE_S, late


def main():
    bare = build_bare_window(BUILD)
    from Xlib import display as xdisplay

    scratch = Path(tempfile.mkdtemp(prefix="zolt-bench-hidden."))
    xvfb, display_name = start_xvfb()
    display = xdisplay.Display(display_name)
    bus, address = start_bus()
    server = Server()
    builds = {"zolt-desktop": BUILD}
    for ref in REFERENCES:
        builds[ref.resolve().name] = ref
    names = [*builds, FLOOR]
    rows = {name: [] for name in names}
    loads = []
    try:
        print(f"{ROUNDS} rounds, {IDLE_S} s hidden and idle, then {EVENTS} pieces of news;"
              f" load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores at the start")
        print(f"{'round':>5} {'program':20} {'CPU ms/s':>8} {'wake-ups/s':>10}"
              + "".join(f" {road + ' worst s':>13}" for road in ROADS))
        for i in range(ROUNDS):
            for name in (names if i % 2 == 0 else names[::-1]):
                home = scratch / f"{name}-{i}".replace(" ", "-").replace(",", "")
                for d in ("home", "config", "data", "cache", "runtime"):
                    (home / d).mkdir(parents=True, mode=0o700)
                env = {"PATH": "/usr/bin:/bin", "DISPLAY": display_name, "DBUS_SESSION_BUS_ADDRESS": address,
                       "HOME": str(home / "home"), "XDG_CONFIG_HOME": str(home / "config"),
                       "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                       "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1"}
                if name in builds:
                    kept = home / "config" / "example.zolt.desktop"
                    kept.mkdir(parents=True)
                    (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % server.url)
                    argv = [str(builds[name] / "zolt-desktop")]
                else:
                    argv = [str(bare), "--sandbox", "--hide-on-close", server.url]
                cpu, wakeups, late = measure(argv, env, server, display, i)
                rows[name].append((cpu, wakeups, late))
                print(f"{i + 1:>5} {name:20} {cpu:8.1f} {wakeups:10.1f}"
                      + "".join(f" {max(late[road]):13.2f}" for road in ROADS), flush=True)
            loads.append(os.getloadavg()[0])
    finally:
        server.httpd.shutdown()
        bus.terminate()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"load average (1 min) {min(loads):.1f}-{max(loads):.1f}")
    print(f"{'':20} {'CPU':>6} {'wake-ups':>9}   (medians of the rounds' ratios against the {FLOOR} window)"
          "   news reached the page after, median / worst s: " + ", ".join(ROADS))
    for name, runs in rows.items():
        ratio = lambda k: statistics.median(a[k] / b[k] if b[k] else float("nan") for a, b in zip(runs, rows[FLOOR]))
        roads = []
        for road in ROADS:
            all_late = [x for r in runs for x in r[2][road]]
            roads.append(f"{statistics.median(all_late):.2f} / {max(all_late):.2f}")
        print(f"{name:20} {ratio(0):6.2f} {ratio(1):9.2f}   " + ", ".join(roads))


if __name__ == "__main__":
    main()
