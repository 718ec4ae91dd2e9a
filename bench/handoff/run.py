#!/usr/bin/python3
"""Second-start hand-off: wall time of `zolt-desktop zolt://…` handing its link
to a running instance, beside a few lines of C that make the same bus call
and nothing else; then a long run of hand-offs, each checked as delivered,
with the first instance's memory watched.

Run by hand (not a test): bench/handoff/run.py [build folder]. Everything
runs on a private display, a private session bus and a scratch home."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import APP_IDENTIFIER, Home, wait_for  # noqa: E402
from harness.bus import single_instance_names  # noqa: E402
from harness.sites import Site, reporting_page  # noqa: E402

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
BINARY = BUILD / "zolt-desktop"
RUNS = 50
LONG_RUN = 1000
NAME, OBJECT_PATH = single_instance_names(APP_IDENTIFIER)


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def timed(argv, env):
    start = time.perf_counter()
    rc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    elapsed = (time.perf_counter() - start) * 1000
    if rc != 0:
        raise RuntimeError(f"{argv[0]} ended with {rc}")
    return elapsed


def figures(samples):
    ordered = sorted(samples)
    return statistics.median(ordered), ordered[int(round(0.95 * (len(ordered) - 1)))]


def main():
    scratch = Path(tempfile.mkdtemp(prefix="zolt-handoff-"))
    reference = scratch / "reference"
    cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"], capture_output=True, text=True,
                            check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(reference), str(Path(__file__).with_name("reference.c")), *cflags],
                   check=True)

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten",
                             "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = ":" + os.fdopen(read_fd).readline().strip()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            f"--address=unix:dir={scratch}"], stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    (scratch / "home").mkdir()
    home = Home(scratch / "home")
    site = Site()
    # The site's page counts the paths it is handed.
    site.page("/", reporting_page("""
      window.zoltDesktop.onNavigate(path => report(path));
      __SHELL__.listen("zolt-navigate", () => {}).then(() => report("listening"));
    """))
    home.keep_server(site.origin + "/")
    env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": address,
           "HOME": str(home.home), "XDG_CONFIG_HOME": str(home.config), "XDG_DATA_HOME": str(home.data),
           "XDG_CACHE_HOME": str(home.cache), "XDG_RUNTIME_DIR": str(home.runtime), "NO_AT_BRIDGE": "1",
           "LANG": "C.UTF-8"}
    first = subprocess.Popen([str(BINARY)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert site.report(30) == "listening"
        link = "zolt://acme/-/chat/dm/chn_1"
        app_ms, ref_ms = [], []
        for _ in range(3):  # warm the page cache for both
            timed([str(BINARY), link], env)
            timed([str(reference), NAME, OBJECT_PATH, link], env)
        for _ in range(RUNS):
            app_ms.append(timed([str(BINARY), link], env))
            ref_ms.append(timed([str(reference), NAME, OBJECT_PATH, link], env))
        for _ in range(RUNS * 2 + 6):
            assert site.report(10) == "/acme/-/chat/dm/chn_1"
        app_median, app_p95 = figures(app_ms)
        ref_median, ref_p95 = figures(ref_ms)
        print(f"second start, {RUNS} runs      median {app_median:7.1f} ms   p95 {app_p95:7.1f} ms")
        print(f"reference (bus call only)    median {ref_median:7.1f} ms   p95 {ref_p95:7.1f} ms")
        print(f"ratio of medians             {app_median / ref_median:7.2f}x")

        rss = [rss_kib(first.pid)]
        start = time.perf_counter()
        for i in range(1, LONG_RUN + 1):
            subprocess.run([str(BINARY), f"zolt://acme/n{i}"], env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if i % 250 == 0:
                rss.append(rss_kib(first.pid))
        got = [site.report(10) for _ in range(LONG_RUN)]
        sent = [f"/acme/n{i}" for i in range(1, LONG_RUN + 1)]
        # The page reports each path with a fetch of its own, and the server
        # answers them on threads: arrival order says nothing of delivery.
        print(f"{LONG_RUN} hand-offs in a row in {time.perf_counter() - start:.1f} s, "
              f"every one delivered once: {sorted(got) == sorted(sent)} "
              f"(reports arrived in order: {got == sent})")
        print("first instance RSS (KiB) at 0, 250, 500, 750, 1000: " + ", ".join(map(str, rss)))
    finally:
        first.terminate()
        first.wait(20)
        site.close()
        bus.terminate()
        xvfb.terminate()


if __name__ == "__main__":
    main()
