#!/usr/bin/python3
"""What the fetch program's box costs: a probe and a 100 MiB update
download, run by the program as shipped (boxed) and by the same sources
built without the box (zolt-desktop-fetch-unboxed, a benchmark-only build),
side by side in one run.

Both are driven as the app drives them (tests/e2e/harness/fetch_program.py):
started for the request, handed it over their pipe, the body written into a
memory file. Each figure is from the start of the program to its outcome,
so the box's own set-up counts. The server is the tests' local HTTPS update
server (tests/e2e/harness/update_server.py, a test CA). The order alternates
each round so that neither side always meets a warm cache.
Targets: a boxed probe at most 2 ms slower (median of the rounds'
differences); a boxed download's throughput at least 0.95 of the unboxed.
Run by hand, after a build with -DZOLT_BENCH=ON:
    bench/confine/run.py [BUILD_DIR] [PROBES] [DOWNLOADS] [MIB]
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness.fetch_program import FetchRun  # noqa: E402

SERVER = ROOT / "tests" / "e2e" / "harness" / "update_server.py"
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
PROBES = int(sys.argv[2]) if len(sys.argv) > 2 else 40
DOWNLOADS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
MIB = int(sys.argv[4]) if len(sys.argv) > 4 else 100
PROBE_MS_MORE = 2.0
THROUGHPUT_RATIO = 0.95


def start_server(folder):
    server = subprocess.Popen(["/usr/bin/python3", str(SERVER), str(folder)], stdout=subprocess.PIPE, text=True)
    ports = {}
    for line in server.stdout:
        if line.strip() == "ready":
            return server, ports["https"]
        name, port = line.split()
        ports[name] = int(port)
    raise SystemExit("the update server did not start")


def timed(program, request, env, into_file=False):
    """Seconds from the program's start to its outcome, the program's CPU
    seconds (user and system), and the body's length."""
    start = time.monotonic()
    run = FetchRun(program, request, env, into_file=into_file)
    try:
        outcome, length = run.finish(timeout=600)
        elapsed = time.monotonic() - start
    finally:
        run.close()
    if "error" in outcome:
        raise SystemExit(f"{program.name}: {outcome['error']}")
    return elapsed, run.usage.ru_utime + run.usage.ru_stime, length


def main():
    boxed, unboxed = BUILD / "zolt-desktop-fetch", BUILD / "zolt-desktop-fetch-unboxed"
    for program in (boxed, unboxed):
        if not program.exists():
            raise SystemExit(f"no {program}: build with -DZOLT_BENCH=ON first")
    with tempfile.TemporaryDirectory(prefix="zolt-bench-confine.") as scratch:
        scratch = Path(scratch)
        www = scratch / "www"
        www.mkdir()
        noise = random.Random(13)
        with open(www / "package.deb", "wb") as f:
            for _ in range(MIB):
                f.write(noise.randbytes(1 << 20))
        server, port = start_server(scratch)
        env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(scratch / "ca.pem")}
        probe = {"kind": "probe", "url": f"https://127.0.0.1:{port}/"}
        download = {"kind": "get", "url": f"https://127.0.0.1:{port}/package.deb", "headers": [],
                    "user_agent": "bench", "protocols": "https", "redirect_protocols": "https"}
        print(f"load average at the start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        try:
            probes = []
            for n in range(PROBES):
                sides = {}
                for side in ((boxed, unboxed) if n % 2 == 0 else (unboxed, boxed)):
                    wall, cpu, _ = timed(side, probe, env)
                    sides[side] = (wall * 1000, cpu * 1000)
                probes.append((sides[boxed], sides[unboxed]))
            print(f"probe, {PROBES} rounds (ms, start to answer; the program's CPU):")
            print(f"  boxed median {statistics.median(p[0][0] for p in probes):.2f} "
                  f"(CPU {statistics.median(p[0][1] for p in probes):.2f}), "
                  f"unboxed median {statistics.median(p[1][0] for p in probes):.2f} "
                  f"(CPU {statistics.median(p[1][1] for p in probes):.2f})")
            more = statistics.median(p[0][0] - p[1][0] for p in probes)
            more_cpu = statistics.median(p[0][1] - p[1][1] for p in probes)
            # On a loaded machine the wall time mostly measures the wait for a
            # core; the CPU the box adds is what a quiet machine's wall time adds.
            print(f"  median of the rounds' differences: {more:+.2f} ms, CPU {more_cpu:+.2f} ms "
                  f"(target <= +{PROBE_MS_MORE}: {'met' if more <= PROBE_MS_MORE else 'missed'})")

            print(f"download of {MIB} MiB, {DOWNLOADS} rounds (MiB/s):")
            print(f"{'round':>7} {'boxed':>8} {'unboxed':>8}")
            rates = []
            for n in range(DOWNLOADS):
                sides = {}
                for side in ((boxed, unboxed) if n % 2 == 0 else (unboxed, boxed)):
                    seconds, _, length = timed(side, download, env, into_file=True)
                    assert length == MIB << 20, length
                    sides[side] = MIB / seconds
                rates.append((sides[boxed], sides[unboxed]))
                print(f"{n + 1:>7} {sides[boxed]:>8.1f} {sides[unboxed]:>8.1f}")
            ratio = statistics.median(r[0] / r[1] for r in rates)
            print(f"  median of the rounds' ratios, boxed to unboxed: {ratio:.3f} "
                  f"(target >= {THROUGHPUT_RATIO}: {'met' if ratio >= THROUGHPUT_RATIO else 'missed'})")
        finally:
            server.terminate()
            server.wait()
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
