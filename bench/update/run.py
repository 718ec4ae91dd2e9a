#!/usr/bin/python3
"""Download and verification of a 100 MiB signed package, the app's updater
against curl and minisign, side by side in one run.

The local update server (tests/e2e/harness/update_server.py, HTTPS from a test CA)
serves the package and its static manifest. Each round runs, in turn:
  ours    zolt-update-fetch: the manifest, then the package into memory and
          its signature checked, as the app's update check does
  theirs  curl -o FILE, then minisign -V on FILE
and notes each side's wall time, CPU time and peak resident memory. Ours is
two processes at once, the app's side and the fetch program beside it, so
its peak is the sum of both (the tool reports them); theirs run one after
the other, so theirs is the larger of the two. Each program is started by
GNU time, which reports its time and CPU, children included: a child of this
(larger) Python process would count the parent's pages it was forked with.
Targets: our time at most 1.2 times theirs, our CPU at most 1.1 times theirs,
our peak at most the package's size plus 20 MiB. Run by hand:
    bench/update/run.py [BUILD_DIR] [ROUNDS] [MIB]
"""
import base64
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVER = ROOT / "tests" / "e2e" / "harness" / "update_server.py"

BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
MIB = int(sys.argv[3]) if len(sys.argv) > 3 else 100
VERSION = "9.0.0"
TIME_RATIO = 1.2
CPU_RATIO = 1.1
RSS_HEADROOM = 20 << 20


def run(argv, env, report):
    """Wall seconds, CPU seconds, peak RSS in bytes and standard output of
    one program, which must succeed."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-o", str(report), "-f", "%U %S %M", *argv], env=env,
                          capture_output=True)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({done.returncode}): {(done.stdout + done.stderr).decode(errors='replace')}")
    user, system, peak_kib = report.read_text().split()[-3:]
    return elapsed, float(user) + float(system), int(peak_kib) * 1024, done.stdout.decode()


def start_server(folder):
    """update_server.py in a process of its own; answers the https port."""
    server = subprocess.Popen(["/usr/bin/python3", str(SERVER), str(folder)], stdout=subprocess.PIPE, text=True)
    ports = {}
    for line in server.stdout:
        if line.strip() == "ready":
            return server, ports["https"]
        name, port = line.split()
        ports[name] = int(port)
    raise SystemExit("the update server did not start")


def main():
    fetch = BUILD / "zolt-update-fetch"
    if not fetch.exists():
        raise SystemExit(f"no {fetch}: build first (cmake --build {BUILD})")
    with tempfile.TemporaryDirectory(prefix="zolt-bench-update.") as scratch:
        scratch = Path(scratch)
        www = scratch / "server" / "www"
        www.mkdir(parents=True)
        name = f"zolt-desktop_{VERSION}_amd64.deb"
        size = MIB << 20
        package = www / name
        noise = random.Random(13)
        with open(package, "wb") as f:
            for _ in range(MIB):
                f.write(noise.randbytes(1 << 20))
        key, public_file, sig_file = scratch / "update.key", scratch / "update.pub", scratch / (name + ".minisig")
        subprocess.run(["minisign", "-G", "-W", "-p", str(public_file), "-s", str(key)], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package), "-x", str(sig_file),
                        "-t", f"version:{VERSION}"], check=True, capture_output=True)
        public_key = base64.b64encode(public_file.read_bytes()).decode()
        signature = base64.b64encode(sig_file.read_bytes()).decode()
        server, port = start_server(scratch / "server")
        origin = f"https://127.0.0.1:{port}"
        (www / "latest.json").write_text(
            f'{{"version": "{VERSION}", "platforms": {{"linux-x86_64-deb": '
            f'{{"url": "{origin}/{name}", "signature": "{signature}"}}}}}}')
        ca = scratch / "server" / "ca.pem"
        env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(ca)}
        ours = [str(fetch), "--peaks", f"{origin}/latest.json", public_key, "0.1.0"]
        saved = scratch / "saved.deb"
        curl = ["curl", "-sS", "--fail", "--cacert", str(ca), "-o", str(saved), f"{origin}/{name}"]
        minisign = ["minisign", "-V", "-q", "-p", str(public_file), "-m", str(saved), "-x", str(sig_file)]
        report = scratch / "time.txt"

        print(f"{MIB} MiB package, {ROUNDS} rounds; load average {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} cores at the start")
        print(f"{'round':>5}  {'ours s':>7} {'cpu':>5}  {'theirs s':>8} {'cpu':>5}  {'ours MiB':>8}  {'theirs MiB':>10}")
        rows = []
        try:
            for n in range(ROUNDS):
                # The order alternates so that neither side always meets a warm cache.
                sides = {}
                for side in (("ours", "theirs") if n % 2 == 0 else ("theirs", "ours")):
                    if side == "ours":
                        t, c, _, said = run(ours, env, report)
                        app_kib, fetch_kib = said.split("peaks ")[1].split()
                        sides[side] = (t, c, (int(app_kib) + int(fetch_kib)) * 1024)
                    else:
                        t1, c1, r1, _ = run(curl, env, report)
                        t2, c2, r2, _ = run(minisign, env, report)
                        saved.unlink()
                        sides[side] = (t1 + t2, c1 + c2, max(r1, r2))
                rows.append((sides["ours"], sides["theirs"]))
                (ot, oc, orss), (tt, tc, trss) = sides["ours"], sides["theirs"]
                print(f"{n + 1:>5}  {ot:>7.2f} {oc:>5.2f}  {tt:>8.2f} {tc:>5.2f}  "
                      f"{orss / 2**20:>8.1f}  {trss / 2**20:>10.1f}")
        finally:
            server.terminate()
            server.wait()

    ours_t = statistics.median(r[0][0] for r in rows)
    theirs_t = statistics.median(r[1][0] for r in rows)
    ours_cpu = statistics.median(r[0][1] for r in rows)
    theirs_cpu = statistics.median(r[1][1] for r in rows)
    ours_rss = max(r[0][2] for r in rows)
    theirs_rss = max(r[1][2] for r in rows)
    ratio = ours_t / theirs_t
    cpu_ratio = ours_cpu / theirs_cpu
    # The ratio of each round, ours against theirs beside it, is what a
    # shared machine's changing load leaves alone best.
    round_cpu = statistics.median(r[0][1] / r[1][1] for r in rows)
    limit = size + RSS_HEADROOM
    print(f"median time: ours {ours_t:.2f} s, theirs {theirs_t:.2f} s, ratio {ratio:.2f} "
          f"(target <= {TIME_RATIO}: {'met' if ratio <= TIME_RATIO else 'missed'})")
    print(f"median CPU time: ours {ours_cpu:.2f} s, theirs {theirs_cpu:.2f} s, ratio {cpu_ratio:.2f}, "
          f"median of the rounds' ratios {round_cpu:.2f} "
          f"(target <= {CPU_RATIO}: {'met' if round_cpu <= CPU_RATIO else 'missed'})")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    print(f"peak RSS (ours: both processes together): ours {ours_rss / 2**20:.1f} MiB, theirs {theirs_rss / 2**20:.1f} MiB "
          f"(target <= {limit / 2**20:.0f} MiB: {'met' if ours_rss <= limit else 'missed'})")


if __name__ == "__main__":
    main()
