#!/usr/bin/python3
"""Memory across many page loads: the app against a bare WebKitGTK window, in
one run.

A local server offers a chain of pages on one site; each page, once loaded,
goes on to the next with a full page load. Where the page has the app's
bridge it also sets the badge, so that every page load carries a call to the
app and its answer. After WARM loads, and again after LOADS more, the chain
waits while the web process's PSS and USS are read; after another LOADS it
stops and they are read a last time. The figures are the growth over the first LOADS
loads and over the second (where what the engine fills once is filled, and
what stays of each load shows alone), for the app beside the sandboxed bare
window (bench/startup/bare.c) in the same rounds, interleaved. Target: the
app grows no more than the bare window plus 2 MiB.
Run by hand:
    bench/navigate/run.py [BUILD_DIR] [ROUNDS] [LOADS]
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
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
LOADS = int(sys.argv[3]) if len(sys.argv) > 3 else 500
WARM = 20
HEADROOM_MIB = 2.0
# What the engine needs to settle after the last load (its collector runs
# on a timer), and how often and how long its memory is then sampled; the
# smallest sample counts.
SETTLE_S = 3.0
SAMPLES = 6
SAMPLE_GAP_S = 0.5


HOLDS = (WARM, WARM + LOADS)
END = WARM + 2 * LOADS


def page(k):
    if k in HOLDS:
        go_on = f"fetch('/hold/{k}').then(next)"
    elif k >= END:
        go_on = "fetch('/end')"
    else:
        go_on = "setTimeout(next, 0)"
    return f"""<!doctype html><html><head><title>page {k}</title>
<style>body {{ font: 15px sans-serif; }} .row {{ padding: 4px; }}</style></head>
<body><h1>Page {k}</h1>{''.join(f'<div class="row">row {i} of page {k}</div>' for i in range(40))}
<script>
function next() {{ location.href = '/n/{k + 1}'; }}
addEventListener('load', function () {{
  if (window.zoltDesktop) window.zoltDesktop.setBadge({k} % 10);
  {go_on};
}});
</script></body></html>""".encode()


class Server:
    def __init__(self):
        self.requests = []
        self.release = {k: threading.Event() for k in HOLDS}
        bench = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def reply(self, body, kind="text/html"):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_HEAD(self):
                self.reply(b"")

            def do_GET(self):
                bench.requests.append((time.monotonic(), self.path))
                if self.path.startswith("/hold/"):
                    bench.release[int(self.path[6:])].wait(300)
                    self.reply(b"go", "text/plain")
                elif self.path == "/end":
                    self.reply(b"end", "text/plain")
                elif self.path == "/":
                    self.reply(page(0))
                elif self.path.startswith("/n/"):
                    self.reply(page(int(self.path[3:])))
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait_for(self, path, since, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, p in list(self.requests):
                if t >= since and p == path:
                    return t
            time.sleep(0.02)
        raise SystemExit(f"{path} never came")


def web_memory_mib(pid):
    """PSS and USS (its private memory) of the site's web process under pid,
    in MiB: the largest, should the engine keep another for a while. PSS
    moves with whatever else on the machine maps the same libraries (other
    programs' web processes, on a shared machine); USS does not."""
    largest = (0, 0)
    for p in tree(pid):
        try:
            if not Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces"):
                continue
            pss = uss = 0
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
            largest = max(largest, (pss, uss))
        except OSError:
            pass
    return largest[0] / 1024, largest[1] / 1024


def settled_memory(pid):
    time.sleep(SETTLE_S)
    samples = []
    for _ in range(SAMPLES):
        samples.append(web_memory_mib(pid))
        time.sleep(SAMPLE_GAP_S)
    return min(p for p, _ in samples), min(u for _, u in samples)


def measure(argv, env, server):
    """The web process's (PSS, USS) after WARM, WARM + LOADS and END loads,
    and the milliseconds a load took on average."""
    for release in server.release.values():
        release.clear()
    since = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    readings = []
    try:
        for k in HOLDS:
            server.wait_for(f"/hold/{k}", since, 120 if k == WARM else 1800)
            readings.append(settled_memory(proc.pid))
            since = time.monotonic()
            server.release[k].set()
        ended = server.wait_for("/end", since, 1800)
        readings.append(settled_memory(proc.pid))
    finally:
        end(proc)
    return (*readings, (ended - since) * 1000 / LOADS)


def main():
    app = BUILD / "zolt-desktop"
    if not app.exists():
        raise SystemExit(f"no {app}: build first (cmake --build {BUILD})")
    bare = build_bare_window(BUILD)

    scratch = Path(tempfile.mkdtemp(prefix="zolt-bench-navigate."))
    xvfb, display = start_xvfb()
    bus, address = start_bus()
    server = Server()
    # The scripted bare window runs one line of script before every page, as
    # any page API makes the engine do: what of the app's growth that alone
    # explains.
    names = ["zolt-desktop", "bare, sandboxed", "bare, scripted"]
    rows = {name: [] for name in names}
    loads = []
    try:
        print(f"{LOADS} page loads after {WARM}, {ROUNDS} rounds; load average {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} cores at the start")
        print(f"{'round':>5} {'program':16} {'PSS MiB at':>10} {WARM:>6} {WARM + LOADS:>6} {END:>6}"
              f" {'USS MiB at':>10} {WARM:>6} {WARM + LOADS:>6} {END:>6} {'ms/load':>8}")
        for i in range(ROUNDS):
            for name in (names if i % 2 == 0 else names[::-1]):
                home = scratch / f"{name}-{i}".replace(" ", "-").replace(",", "")
                for d in ("home", "config", "data", "cache", "runtime"):
                    (home / d).mkdir(parents=True, mode=0o700)
                env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
                       "HOME": str(home / "home"), "XDG_CONFIG_HOME": str(home / "config"),
                       "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
                       "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1"}
                if name == "zolt-desktop":
                    kept = home / "config" / "example.zolt.desktop"
                    kept.mkdir(parents=True)
                    (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % server.url)
                    argv = [str(app)]
                elif name == "bare, sandboxed":
                    argv = [str(bare), "--sandbox", server.url]
                else:
                    argv = [str(bare), "--sandbox", "--script", server.url]
                first, middle, last, per_load = measure(argv, env, server)
                # Per measure (PSS, USS): the growth over each stretch of loads.
                rows[name].append([(middle[k] - first[k], last[k] - middle[k]) for k in (0, 1)])
                print(f"{i + 1:>5} {name:16} {'':10} {first[0]:6.1f} {middle[0]:6.1f} {last[0]:6.1f}"
                      f" {'':10} {first[1]:6.1f} {middle[1]:6.1f} {last[1]:6.1f} {per_load:8.0f}", flush=True)
            loads.append(os.getloadavg()[0])
    finally:
        for release in server.release.values():
            release.set()
        server.httpd.shutdown()
        bus.terminate()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"load average (1 min) {min(loads):.1f}-{max(loads):.1f}")
    stretches = [(kind, k, half, which) for kind, k in (("PSS", 0), ("USS", 1))
                 for half, which in ((0, "first"), (1, "second"))]
    for kind, k, half, which in stretches:
        growth = {name: statistics.median(r[k][half] for r in runs) for name, runs in rows.items()}
        # Each round's difference, app against the bare window beside it.
        beside = statistics.median(ra[k][half] - rb[k][half]
                                   for ra, rb in zip(rows["zolt-desktop"], rows["bare, sandboxed"]))
        print(f"median {kind} growth over the {which} {LOADS} loads: "
              + ", ".join(f"{name} {growth[name]:+.1f} MiB" for name in names)
              + f"; app minus bare window, median of the rounds: {beside:+.1f} MiB "
              f"(target <= +{HEADROOM_MIB:.0f}: {'met' if beside <= HEADROOM_MIB else 'missed'})")


if __name__ == "__main__":
    main()
