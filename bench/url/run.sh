#!/usr/bin/env bash
# Builds the URL benchmark with -O2 and times our parser against node's URL on
# the same generated corpus, printing nanoseconds per URL side by side.
#
#   bench/url/run.sh [count] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${ZOLT_BENCH_BUILD:-$root/build-bench}"
count="${1:-10000}"
rounds="${2:-20}"

cmake -S "$root" -B "$build" -G Ninja -DZOLT_UNIT_ONLY=ON -DZOLT_BENCH=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --target bench_url >/dev/null

corpus="$build/bench/url/corpus.tsv"
node "$here/gen_corpus.mjs" "$corpus" "$count"

ours="$("$build/bench/url/bench_url" "$corpus" "$rounds")"
theirs="$(node "$here/bench_node.mjs" "$corpus" "$rounds")"

node -e '
const [ours, node] = [JSON.parse(process.argv[1]), JSON.parse(process.argv[2])];
const f = (x) => x.toFixed(1).padStart(8);
console.log(`corpus: ${ours.urls} URLs, best of '"$rounds"' rounds`);
console.log(`                         ns/URL`);
console.log(`zolt url (parse + href) ${f(ours.ns_per_url)}`);
console.log(`zolt url (parse only)   ${f(ours.ns_per_url_parse_only)}`);
console.log(`node URL (new + href)   ${f(node.ns_per_url)}`);
console.log(`ratio node/zolt         ${f(node.ns_per_url / ours.ns_per_url)}`);
' "$ours" "$theirs"
