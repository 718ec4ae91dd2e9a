#!/usr/bin/env bash
# Builds the installation benchmark with -O2 and times an AppImage update
# replaced in place (the bytes, and a gzip tar) against cp and tar -xzf doing
# the same file work, printing milliseconds side by side.
#
#   bench/install/run.sh [megabytes] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${ZOLT_BENCH_BUILD:-$root/build-bench}"
megabytes="${1:-100}"
rounds="${2:-5}"

cmake -S "$root" -B "$build" -G Ninja -DZOLT_UNIT_ONLY=ON -DZOLT_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null || { echo "the benchmark did not build" >&2; exit 1; }
cmake --build "$build" --target bench_install >/dev/null || { echo "the benchmark did not build" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$build/bench_install" "$megabytes" "$rounds" "$scratch" | ROUNDS="$rounds" /usr/bin/python3 -c '
import json, os, sys
r = json.load(sys.stdin)
print("AppImage of %d MiB (%.1f MiB as gzip tar), best of %s rounds" % (r["megabytes"], r["archive_megabytes"], os.environ["ROUNDS"]))
print("                                      ms")
for label, key in (("zolt, bytes replaced in place", "ours_plain_ms"), ("cp of the same file", "cp_ms"),
                   ("zolt, unpacked from gzip tar", "ours_tar_ms"), ("tar -xzf of the same archive", "tar_ms")):
    print("%-32s %8.1f" % (label, r[key]))
'
