// Times node's built-in URL on a corpus from gen_corpus.mjs: constructing the
// URL and reading href, as bench_url does with ours.
//
//   node bench_node.mjs corpus.tsv [rounds]
import { readFileSync } from 'node:fs';

const cases = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean).map((l) => {
  const tab = l.indexOf('\t');
  return [l.slice(0, tab), l.slice(tab + 1) || undefined];
});
const rounds = Number(process.argv[3] ?? 20);

function once() {
  let sink = 0;
  const t0 = process.hrtime.bigint();
  for (const [input, base] of cases) {
    try {
      sink += new URL(input, base).href.length;
    } catch {
      sink += 1;
    }
  }
  return [Number(process.hrtime.bigint() - t0), sink];
}

once();  // warm up the JIT
let best = Infinity;
let sink = 0;
for (let r = 0; r < rounds; r++) {
  const [ns, s] = once();
  best = Math.min(best, ns);
  sink += s;
}
console.log(JSON.stringify({ urls: cases.length, ns_per_url: best / cases.length, sink }));
