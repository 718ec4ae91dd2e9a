#!/usr/bin/python3
"""A page that talks to the app all day: the web process's growth with the
page's calls against the same page without them, side by side.

Two apps run at once, each on a local site of its own with the same page:
it navigates to another page of its site every NAV_S seconds and, every
TICK_MS milliseconds, builds a notification's title and body. On one site
the page also sends them, calling setBadge and notify with them; on the
other it does not. Day-long traffic is NAV 4 s and TICK 100 ms (20 calls a
second), and by default it runs at that pace for SECONDS (600), the growth
then taken per hour. COMPRESSION speeds both up, SECONDS of it holding
SECONDS * COMPRESSION of the day, but changes what is measured: a page that
lives 0.4 or 0.8 s (tenfold, fivefold) showed no growth where one that
lives 4 s did (measured on a loaded 2-core machine). The apps run together, so the busy
machine weighs on both alike, and their places (which starts first, which
display) alternate between rounds. Each app's web process is read every
SAMPLE_S seconds after WARM_S; the figure is its growth from the first
reading to the last (RSS, PSS and USS; the least of the last few, as the
engine's collector runs on a timer). Target: the calling page grows no more
than the quiet one plus 5 MiB over the hour.
Run by hand:
    bench/page_talk/run.py [BUILD_DIR] [ROUNDS] [SECONDS] [COMPRESSION]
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
from common import end, start_bus, start_xvfb, tree  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 2
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
COMPRESSION = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
NAV_S = 4.0 / COMPRESSION
TICK_MS = 100.0 / COMPRESSION
# Past the first pages' loads and the engine's first fill of its caches.
WARM_S = 30.0
SAMPLE_S = 10.0
# The last readings the end figure takes the least of.
LAST = 3
TARGET_MIB = 5.0


def page(calls):
    send = "window.zoltDesktop.setBadge(n % 100); window.zoltDesktop.notify({title, body});" if calls else ""
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>chat</title></head>
<body><h1>chat</h1><div id="log"></div><script>
let n = Number(sessionStorage.getItem("n") || 0);
const tick = setInterval(() => {{
  n += 1;
  const title = "Message " + n + " from someone";
  const body = "A line of chat, number " + n + ", " + "long enough to look like one. ".repeat(3);
  document.title = title.length > 0 ? "chat" : "";
  {send}
}}, {TICK_MS});
setTimeout(() => {{
  clearInterval(tick);
  sessionStorage.setItem("n", String(n));
  navigator.sendBeacon("/count", String(n));
  location.replace("/?" + n);
}}, {NAV_S * 1000});
</script></body></html>""".encode()


class Site:
    def __init__(self, calls):
        self.count = 0
        self.loads = 0
        body = page(calls)
        site = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def answer(self, status, data=b"", kind="text/html; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def do_HEAD(self):
                self.answer(200)

            def do_GET(self):
                if self.path.split("?")[0] == "/":
                    site.loads += 1
                    self.answer(200, body)
                else:
                    self.answer(404)

            def do_POST(self):
                data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path == "/count":
                    try:
                        site.count = max(site.count, int(data))
                    except ValueError:
                        pass
                self.answer(204)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


# RSS, PSS and USS. PSS moves whenever another process on the machine maps
# or lets go of the same libraries (another engine starting, a build's
# compiler), so on a shared machine it wanders by megabytes in a minute;
# USS, the process's pages alone, does not, and is the figure to judge by.
KINDS = ("RSS", "PSS", "USS")


def web_memory_mib(pid):
    """RSS, PSS and USS of the largest web process under pid, in MiB."""
    largest = (0, 0, 0)
    for p in tree(pid):
        try:
            if not Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces"):
                continue
            rss = pss = uss = 0
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
            largest = max(largest, (rss, pss, uss))
        except OSError:
            pass
    return tuple(kib / 1024 for kib in largest)


def start_app(scratch, name, display, address, site):
    home = scratch / name
    for d in ("home", "config", "data", "cache", "runtime"):
        (home / d).mkdir(parents=True, mode=0o700)
    kept = home / "config" / "example.zolt.desktop"
    kept.mkdir(parents=True)
    (kept / "desktop.json").write_text('{\n  "server": "%s"\n}' % site.url)
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
           "HOME": str(home / "home"), "XDG_CONFIG_HOME": str(home / "config"),
           "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
           "XDG_RUNTIME_DIR": str(home / "runtime"), "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
    return subprocess.Popen([str(BUILD / "zolt-desktop")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def one_round(i, scratch, display, buses):
    names = ["calling", "quiet"] if i % 2 == 0 else ["quiet", "calling"]
    sites = {name: Site(name == "calling") for name in names}
    apps = {}
    try:
        for k, name in enumerate(names):
            apps[name] = start_app(scratch / f"round-{i}", name, display, buses[k], sites[name])
        time.sleep(WARM_S)
        start = time.monotonic()
        readings = {name: [web_memory_mib(apps[name].pid)] for name in names}
        calls_at_start = {name: sites[name].count for name in names}
        while time.monotonic() - start < SECONDS:
            time.sleep(SAMPLE_S)
            for name in names:
                readings[name].append(web_memory_mib(apps[name].pid))
            print(f"      {time.monotonic() - start:6.0f} s  "
                  + "  ".join(f"{name} " + " ".join(f"{kind} {readings[name][-1][k]:6.1f}"
                                                    for k, kind in enumerate(KINDS))
                              for name in sorted(names)), flush=True)
        growth = {}
        for name in names:
            first = readings[name][0]
            last = [min(r[k] for r in readings[name][-LAST:]) for k in range(len(KINDS))]
            growth[name] = (*(last[k] - first[k] for k in range(len(KINDS))),
                            sites[name].count - calls_at_start[name], sites[name].loads)
        return growth
    finally:
        for app in apps.values():
            end(app)
        for site in sites.values():
            site.httpd.shutdown()


def main():
    if not (BUILD / "zolt-desktop").exists():
        raise SystemExit(f"no {BUILD / 'zolt-desktop'}: build first (cmake --build {BUILD})")
    scratch = Path(tempfile.mkdtemp(prefix="zolt-bench-page-talk."))
    xvfb, display = start_xvfb()
    buses = [start_bus(), start_bus()]
    hours = SECONDS * COMPRESSION / 3600
    rows = []
    loads = [os.getloadavg()[0]]
    try:
        print(f"{ROUNDS} rounds of {SECONDS:.0f} s after {WARM_S:.0f} s: a page that navigates every {NAV_S:.2f} s "
              f"and builds a notification every {TICK_MS:.0f} ms ({COMPRESSION:.0f}x a day's pace, "
              f"{hours:.2f} h of it); load average {loads[0]:.1f} on {os.cpu_count()} cores")
        for i in range(ROUNDS):
            print(f"round {i + 1}", flush=True)
            g = one_round(i, scratch, display, [address for _, address in buses])
            loads.append(os.getloadavg()[0])
            rows.append(g)
            for name in ("calling", "quiet"):
                *grown, ticks, pages = g[name]
                print(f"  {name:8} " + "  ".join(f"{kind} {grown[k]:+6.1f} MiB" for k, kind in enumerate(KINDS))
                      + f"  over {ticks} ticks, {pages} pages", flush=True)
    finally:
        for bus, _ in buses:
            bus.terminate()
        xvfb.terminate()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"load average (1 min) {min(loads):.1f}-{max(loads):.1f}")
    for k, kind in enumerate(KINDS):
        calling = statistics.median(r["calling"][k] for r in rows)
        quiet = statistics.median(r["quiet"][k] for r in rows)
        beside = statistics.median(r["calling"][k] - r["quiet"][k] for r in rows)
        print(f"median {kind} growth per {hours:.2f} h: calling {calling:+.1f} MiB, quiet {quiet:+.1f} MiB; "
              f"calling minus quiet, median of the rounds: {beside:+.1f} MiB "
              f"(target <= +{TARGET_MIB:.0f} per hour: {'met' if beside <= TARGET_MIB * hours else 'missed'})")


if __name__ == "__main__":
    main()
