"""What the benchmarks that run the app under Xvfb share: the display, the
session bus, the bare window they measure the app against, ending a
program, and a process's tree."""

import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def start_xvfb():
    """An Xvfb that picks a free display itself: the process and the display's name."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as lines:
        return xvfb, ":" + lines.readline().strip()


def start_bus(env=None):
    """A private session bus: the process and its address. The services it
    starts on demand inherit env (by default the bench's own)."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, env=env)
    return bus, bus.stdout.readline().strip()


def build_bare_window(build: Path) -> Path:
    """bench/startup/bare.c, the bare window the app is measured against, built into build."""
    bare = build / "bench-bare-window"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(bare), str(ROOT / "bench" / "startup" / "bare.c"), *flags], check=True)
    return bare


def end(proc):
    """Asks a started program to end, and makes it when it does not within 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def tree(pid):
    """pid and the processes it started, and theirs."""
    pids = [pid]
    for p in pids:
        try:
            pids.extend(int(c) for c in Path(f"/proc/{p}/task/{p}/children").read_text().split())
        except OSError:
            pass
    return pids
