// Differential test of our URL parser against node's built-in URL, which
// implements the same WHATWG URL Standard.
//
//   node differential.mjs path/to/url_dump [--verbose]
//
// Builds a list of tricky seed inputs, mutates them deterministically into a
// few thousand more, parses every case (against several bases) with both
// parsers, compares every getter, prints a summary and the first mismatches,
// and exits non-zero on any mismatch that is not a known difference.
import { spawnSync } from 'node:child_process';
import { domainToUnicode } from 'node:url';

const dump = process.argv[2];
if (!dump) {
  console.error('usage: node differential.mjs path/to/url_dump');
  process.exit(2);
}
const verbose = process.argv.includes('--verbose');

const GETTERS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname',
  'search', 'hash'];

// ---- Seeds -----------------------------------------------------------------

const PUNCT = '!"$%&\'()*+,-.;<=>@[\\]^_`{|}~';

const ABSOLUTE = [
  // Schemes, case, default ports, credentials.
  'https://example.com/', 'HTTP://ZOLT.Example:80/a', 'https://u:p@h:8080/p/a/t/h?query=1&b=2#frag',
  'hTtPs://H:443/', 'http://h:443/', 'ws://h:80/', 'wss://h:443/x', 'ftp://h:21/', 'ftp://h:0021/',
  'http://h:0080/', 'http://h:65535/', 'http://h:65536/', 'http://h:-1/', 'http://h:1:2/', 'http://h:/',
  'http://h:8o/', 'zolt://h:99999/', 'zolt://h:/', 'zolt://:1/', 'http://:1/', 'http://@h/', 'http://a@b@c/',
  'http://a:b:c@h/', 'http://a/b@c/', 'zolt://u@/', 'http://:@h/', 'http://:p@h/', 'http://u:@h/',
  'h-t.t+p://h/', '1a://h/', 'a1+-.://h/', 'http:h', 'http:/h', 'http:\\\\h\\p', 'zolt:\\\\h\\p',
  'zolt://h\\p', 'http://h\\p', 'http:///h', 'http:////h', 'zolt:///h', 'zolt:////h',
  `http://us er:pa ss@h/${PUNCT}?${PUNCT}/:?#${PUNCT}#`,
  `zolt://us er:pa ss@h/${PUNCT}?${PUNCT}/:?#${PUNCT}#`,
  `zolt:${PUNCT}?${PUNCT}#${PUNCT}`,
  'http://h/é?é#é', 'zolt:é?é#é', 'zolt://é/é', 'http://h/%zz%4', 'http://h/%41%2F%2e', 'http://h/\u{1F4A9}',
  'http://ü:ß@h/', 'http://h/a\u0001b?\u0001#\u0001', 'http://h/\u007F?\u007F#\u007F',
  // IPv4.
  'http://0x7f.1/', 'http://1.2.3.08/', 'http://0300.0250.0.1/', 'http://4294967295/', 'http://4294967296/',
  'http://1.2.3.4.5/', 'http://1.2.3.4./', 'http://1.2.3.4../', 'http://0x/', 'http://0xg/', 'http://09/',
  'http://08.1/', 'http://foo.09/', 'http://foo.0x/', 'http://1.0x100/', 'http://999999999999999999999/',
  'http://0..0x300/', 'http://256.1/', 'http://1.256/', 'http://0.0.0.0x100/', 'http://%30%78%37%66.1/',
  'http://１２７.０.０.１/', 'http://x.1.2/', 'http://1.2.x/', 'http://0X7F.0.0.1/', 'http://1.1.1.1.1./',
  'http://.1/', 'http://1./', 'http://./', 'http://../', 'zolt://1.2.3.08/', 'zolt://0x7f.1/',
  'http://0xffffffff/', 'http://0x100000000/', 'http://00000000000000000001/', 'http://1.2.3.0x/',
  // IPv6.
  'http://[::]/', 'http://[::1]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7::]/',
  'http://[::1:2:3:4:5:6:7]/', 'http://[1::1:2:3:4:5:6:7]/', 'http://[0:0:0:0:0:0:13.1.68.3]/',
  'http://[::ffff:1.2.3.4]/', 'http://[::1.2.3.4]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/',
  'http://[::01.2.3.4]/', 'http://[::1.2.3.256]/', 'http://[1:0::]/', 'http://[0:1:0:0:1:0:0:0]/',
  'http://[1:0:0:2:0:0:3:4]/', 'http://[:1]/', 'http://[1:]/', 'http://[1::2::3]/', 'http://[12345::]/',
  'http://[::1]x/', 'http://[::1/', 'http://[::%31]/', 'http://[FFFF::AbCd]:65535/', 'zolt://[::1]/',
  'zolt://[x]/', 'http://[::1]:0/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/',
  'http://[::.1.2.3]/', 'http://[a::b]:80/', 'http://[0::0:0]/', 'http://[]/', 'http://[/', 'http://]/',
  'http://a[b]/', 'zolt://a[b]/', 'http://[::1]]/',
  // Domains and IDNA.
  'https://Bücher.example/', 'https://faß.de/', 'https://ＡＢＣ.com/', 'https://xn--bcher-kva.example/',
  'https://xn--a.example/', 'https://xn--/', 'https://xn--zca.xn--zca/', 'http://a.xn--p1ai/',
  'http://日本語.jp/', 'http://例え.テスト/', 'http://мама.рф/', 'http://عربي.example/', 'http://a\u05D0.com/',
  'http://\u05D0\u05D1.com/', 'http://\u05D01.com/', 'http://1\u05D0.com/', 'http://a\u200Db.com/',
  'http://\u0915\u094D\u200D\u0937.com/', 'http://a\u200Cb.com/', 'http://\u00AD.com/', 'http://a\u00ADb.com/',
  'http://%C3%BC.com/', 'http://%ef%bc%a1.com/', 'http://xn--ls8h.la/', 'http://💩.la/', 'http://a..b/',
  'http://a./', 'http://.a/', 'http://-a-.com/', 'http://a--b.com/', 'http://ab--c.com/', 'http://xn--xn--a.com/',
  'http://a\u3002b/', 'http://XN--ZCA.com/', 'http://xn--ZCA.com/', 'http://ß.com/', 'http://ς.com/',
  'http://\u2615.com/', 'http://a\uFFFDb/', 'http://\u0378.com/', 'http://\u0301x.com/', 'http://x\u0301.com/',
  'http://%C2%AD/', 'http://%e2%80%8d/', 'http://\uFEFFa.com/', 'http://a\uFF0Fb/', 'http://a\u2488b/',
  'http://xn--ab-.com/', 'http://xn--.com/', 'http://xn--a-ecp.ru/', 'http://xn--53h.de/', 'http://ab\u0640.com/',
  'http://localhost/', 'http://LOCALHOST/', 'http://_x.example/',
  // Forbidden host and domain code points.
  'http://a b/', 'http://a<b/', 'http://a^b/', 'http://a|b/', 'http://a%b/', 'http://a%25b/', 'http://a%00b/',
  'http://a\u007Fb/', 'zolt://a<b/', 'zolt://a%b/', 'zolt://a^b/', 'http://a\u0001b/', 'zolt://a\u0001b/',
  'http://a*b/', 'http://a\'b"c/', 'zolt://a\'b"c{}/', 'zolt://ü/', 'zolt://%C3%BC/', 'http://a%2fb/',
  'http://a%3Ab/', 'http://a%20b/', 'zolt://a%20b/', 'zolt://a b/', 'http://a?b/', 'http://a#b/',
  // Paths and dot segments.
  'http://h/a/./b/../c', 'http://h/a/%2e/b/%2E%2e/c', 'http://h/a/.%2e', 'http://h/a/..%2f', 'http://h/./',
  'http://h/..', 'http://h/a/b/..?q', 'http://h/a/b/.#f', 'zolt://h/a/../../b', 'zolt:/a/../../b', 'zolt:/../x',
  'zolt:/.//x', 'zolt://h/.//x', 'zolt:a/../b', 'zolt:/..//x', 'zolt:/a/..//x', 'http://h/a/%2e%2e%2e/',
  'http://h/a/...', 'http://h//a//b', 'http://h/a\\..\\b', 'zolt://h/a\\..\\b', 'zolt:/.%2E/x',
  // Opaque paths.
  'mailto:a@b', 'about:blank', 'data:text/html,<b>x</b>', 'blob:https://a.com/uuid', 'blob:null/uuid',
  'blob:https://a.com:443/x', 'blob:http://h:81/x', 'blob:ftp://h/x', 'blob:blob:https://h/', 'blob:file:///x',
  'blob:', 'blob:/x', 'javascript:alert(1)', 'zolt:a b', 'zolt:a b?q', 'zolt:a b #f', 'zolt:a  ?q',
  'zolt:a\u0001b', 'zolt:a%zz', 'urn:isbn:123', 'sc: ?x', 'sc:\\../', 'zolt:', 'zolt:?', 'zolt:#',
  'sc:  #f', 'sc:x #', 'sc:x\u0000?', 'sc:x\u007F#',
  // File URLs and Windows drive letters.
  'file:///C:/x', 'file:///C|/x', 'file://C:/x', 'file:C:/x', 'file:/C:/x', 'file:c:\\x', 'file://localhost/x',
  'file://LOCALHOST/x', 'file://localhost:80/', 'file://h:80/', 'file://u@h/', 'file://h/C:/x',
  'file:///./C:', 'file:///C:/../..', 'file:..', 'file:///a/../..', 'file:/\\h/x', 'file:\\\\h\\x',
  'file://1.2.3.4/x', 'file://[::1]/x', 'file://%41/', 'file://xn--bcher-kva.example/', 'file:?q', 'file:#f',
  'file://C|/x', 'file:///C%3A/x', 'file:///C%7C/x', 'file:///CC:/x', 'file://\\\\h', 'File:///x', 'file:/C|',
  'file:C|', 'file:///C:', 'file:///C:/', 'file://loCalhost/', 'file://localhost.:80/', 'file://ü/',
  'file:///a/C:/../..', 'file:////h/x', 'file:', 'file:/', 'file://', 'file:///', 'file://h', 'file:.',
  'file:///c:/a/%2e%2e/%2E%2e/..', 'file://C:', 'file://C|', 'file://C:x', 'file:C:x',
  // Tabs, newlines and C0 controls.
  '\thttp://h/\n', ' http://h/ ', '\u0000http://h/\u0000', 'h\tttp://h/', 'http://h\t/\na\rb',
  '\u001F\u0020http://h/\u001F', 'http://h:8\t0/', 'http://[::\n1]/', 'ht\ntp://h', 'zolt:a\tb', 'zolt:a b \t',
  'http://h/ ?a b# c ', 'http:// h/',
];

const RELATIVE = [
  '', '/', '//', '///', '//h', '?', '#', 'x', './x', '../x', '/../x', '\\x', '\\\\h\\x', ':x', 'a:b', 'http:',
  'https:', 'zolt:', 'file:', '//h:99', '?q#f', ';x', '@x', 'g;x?y#s', 'g//x', '../../../g', '/./g', 'g.', '.g',
  'g..', '..g', './../g', './g/.', 'g/./h', 'g/../h', 'g;x=1/./y', 'g;x=1/../y', 'g?y/./x', 'g#s/../x', 'http:g',
  'HTTP:g', 'C|', 'C|/x', 'C:', '/C:/x', '//C:/x', '///C:/x', '..\\..\\x', 'C|\\x', '%2e%2e/x', '.%2E/x',
  '\\\\', '/\\h', '\\/h', '#\u0000', '?\u0001', 'é', '//ü/', 'zolt:/x', 'zolt://x', 'https://other/',
  ' \t x \n', '//@h', '//u@', 'D|?q', '/D:/..', '..', '.', '/..', '/.', 'x/..', 'x/.', '//h/C:/x',
];

const BASES = [
  null,
  'http://a/b/c/d;p?q',
  'https://u:p@example.org:8080/dir/file?x#y',
  'file:///C:/Users/x/doc.txt',
  'file://server/share/f',
  'file:///',
  'zolt://Acme/X/y',
  'zolt:/a/b',
  'zolt:/.//a/b',
  'mailto:a@b',
  'http://[::1]/x/',
];

// ---- Deterministic mutation -------------------------------------------------

function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6D2B79F5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const TOKENS = [
  '/', '\\', ':', '@', '?', '#', '.', '%', '2', 'e', 'E', '[', ']', 'x', 'n', '-', '0', '1', '9', 'a', 'A',
  'f', 'F', 'C', '|', ' ', '\t', '\n', '\u0000', '\u001F', 'ü', 'ß', '\u05D0', '\u200D', '\u00AD', '^', '`', '{',
  '}', '<', '>', '"', "'", '&', '=', '+', '%2e', '%2E', '..', 'xn--', '0x', '::', '//', 'é', '\u3002', 'Ａ', '%41',
  '%C3%BC', 'localhost', 'file:', 'http:', 'zolt:', '%00', '%zz', '255', '256', '0x7f', '1.2', '[::1]', 'ς',
];

function mutate(rand, input, seeds) {
  const pick = (arr) => arr[Math.floor(rand() * arr.length)];
  // Work on code points so that no mutation splits a surrogate pair.
  let cps = Array.from(input);
  const steps = 1 + Math.floor(rand() * 3);
  for (let s = 0; s < steps; s++) {
    const pos = Math.floor(rand() * (cps.length + 1));
    switch (Math.floor(rand() * 5)) {
      case 0: cps.splice(pos, 0, ...Array.from(pick(TOKENS))); break;
      case 1: cps.splice(pos, 1 + Math.floor(rand() * 3)); break;
      case 2: cps.splice(pos, 1, ...Array.from(pick(TOKENS))); break;
      case 3: {
        const other = Array.from(pick(seeds));
        cps = cps.slice(0, pos).concat(other.slice(Math.floor(rand() * (other.length + 1))));
        break;
      }
      default: {
        const len = Math.floor(rand() * 6);
        cps.splice(pos, 0, ...cps.slice(pos, pos + len));
      }
    }
  }
  return cps.join('');
}

function buildCases() {
  const cases = [];
  const seen = new Set();
  const add = (input, base) => {
    const key = JSON.stringify([input, base]);
    if (!seen.has(key)) {
      seen.add(key);
      cases.push({ input, base });
    }
  };
  const rand = mulberry32(0x5eed);
  for (const input of ABSOLUTE) {
    add(input, null);
    add(input, BASES[1 + Math.floor(rand() * (BASES.length - 1))]);
  }
  for (const input of RELATIVE) for (const base of BASES) add(input, base);
  const seeds = ABSOLUTE.concat(RELATIVE);
  const seedCount = cases.length;
  while (cases.length < seedCount + 4000) {
    const input = mutate(rand, seeds[Math.floor(rand() * seeds.length)], seeds);
    add(input, rand() < 0.5 ? null : BASES[Math.floor(rand() * BASES.length)]);
  }
  return cases;
}

// ---- Known differences -----------------------------------------------------
//
// Places where node v20 lags the current URL Standard; there the Standard
// wins. Each entry checks that applying the newer rule to node's answer gives
// exactly ours, so it can only excuse that one difference.

// The same result with another pathname; href changes to match.
function withPath(r, pathname) {
  const beforeFragment = r.href.split('#')[0];
  const q = beforeFragment.indexOf('?');
  const end = q >= 0 ? q : beforeFragment.length;
  const start = end - r.pathname.length;
  if (r.href.slice(start, end) !== r.pathname) return null;
  return { ...r, pathname, href: r.href.slice(0, start) + pathname + r.href.slice(end) };
}

// What the parser sees: no surrounding C0 controls or spaces, no tabs or newlines.
const cleaned = (input) => input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
const DOUBLE_DOT = /(^|[/\\])(\.|%2e)(\.|%2e)([?#]|$)/i;
const RTL = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC]/;

// A label of a domain that holds right-to-left characters, where the label
// breaks RFC 5893's Bidi Rule: it must start with a letter of its direction
// (not a digit) and may not mix left-to-right letters with right-to-left ones.
function breaksBidiRule(hostname) {
  const labels = hostname.split('.').map((l) => (/^xn--/i.test(l) ? domainToUnicode(l) : l));
  if (!labels.some((l) => RTL.test(l))) return false;
  return labels.some((l) => RTL.test(l) && (!RTL.test(l[0]) && !/[a-z]/i.test(l[0]) || /[a-z]/i.test(l)));
}

const KNOWN_DIFFERENCES = [
  {
    name: 'caret in path',
    reason: 'The URL Standard added U+005E (^) to the path percent-encode set (whatwg/url 9bc33c3); ' +
      'node v20 still leaves it bare in paths.',
    examples: ['http://h/a^b', 'zolt://h/^'],
    explains: (c, ours, node) => !ours.failure && !node.failure && node.pathname.includes('^') &&
      same(ours, withPath(node, node.pathname.replaceAll('^', '%5E')) ?? {}),
  },
  {
    name: 'space ending an opaque path',
    reason: 'Since whatwg/url 6c78200 a space in an opaque path right before "?" or "#" is written "%20", ' +
      'so removing the query or fragment cannot leave a trailing space; node v20 keeps " ".',
    examples: ['sc: ?x', 'zolt:a b #f'],
    explains: (c, ours, node) => !ours.failure && !node.failure && node.pathname.endsWith(' ') &&
      !node.pathname.startsWith('/') && same(ours, withPath(node, node.pathname.slice(0, -1) + '%20') ?? {}),
  },
  {
    name: 'bidi rule',
    reason: 'The host parser runs UTS #46 with CheckBidi=true, so labels breaking RFC 5893\'s Bidi Rule fail ' +
      '(web-platform-tests toascii.json: "يa" fails); node v20\'s IDNA does not check it.',
    examples: ['http://a\u05D0.com/', 'http://1\u05D0.com/'],
    explains: (c, ours, node) => ours.failure && !node.failure && breaksBidiRule(node.hostname),
  },
  {
    name: 'ASCII-only Punycode label',
    reason: 'UTS #46 (since Unicode 16) fails an "xn--" label whose Punycode decodes to nothing or to ASCII ' +
      'only, such as "xn--ab-"; node v20 accepts it.',
    examples: ['http://xn--ab-.com/'],
    explains: (c, ours, node) => ours.failure && !node.failure && node.hostname.split('.').some((l) => /^xn--.*-$/i.test(l)),
  },
  {
    name: 'ASCII host with an "xn--" label',
    reason: 'Since whatwg/url#914 an ASCII domain is only lowercased, so an "xn--" label that is not valid ' +
      'Punycode is kept as written; node v20 still runs UTS #46 on it and fails.',
    examples: ['http://xn--a/', 'http://a.b.c.xn--pokxncvks/'],
    explains: (c, ours, node) => !ours.failure && node.failure && /^[\x21-\x7e]+$/.test(ours.hostname) &&
      ours.hostname.split('.').some((l) => l.startsWith('xn--')),
  },
  {
    name: 'relative reference against an opaque path',
    reason: 'The no scheme state fails when the base has an opaque path and the input does not start with "#"; ' +
      'node v20 resolves "?q" or "x" against "mailto:a@b" anyway.',
    examples: ['?q#f against mailto:a@b'],
    explains: (c, ours, node) => {
      if (!ours.failure || node.failure || c.base === null) return false;
      const base = new URL(c.base);
      const opaque = !base.pathname.startsWith('/') && !base.href.startsWith(base.protocol + '//');
      const input = cleaned(c.input);
      return opaque && !input.startsWith('#') && !/^[a-z][a-z0-9+.-]*:/i.test(input);
    },
  },
  {
    name: 'trailing ".." in a non-special path',
    reason: 'A ".." segment at the end of the path shortens the path and then appends an empty segment ' +
      '(path state, double-dot step), so "zolt://h/.." is "zolt://h/"; node v20 gives "zolt://h".',
    examples: ['zolt://h/..', '/.. against zolt://Acme/X/y'],
    explains: (c, ours, node) => !ours.failure && !node.failure && node.pathname === '' && ours.pathname === '/' &&
      !['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(node.protocol) && DOUBLE_DOT.test(cleaned(c.input)) &&
      same(ours, withPath(node, '/') ?? {}),
  },
  {
    name: 'file path segment that only starts like a drive letter',
    reason: 'Only a segment of exactly two code points such as "C:" is a normalized Windows drive letter that ' +
      '".." cannot remove; node v20 also keeps longer segments such as "c:x".',
    examples: ['file:///c:x/..', 'file:///C:a/../..'],
    explains: (c, ours, node) => !ours.failure && !node.failure && node.protocol === 'file:' &&
      /^\/[a-z][:|][^/]+\//i.test(node.pathname) && DOUBLE_DOT.test(cleaned(c.input)) &&
      same(ours, withPath(node, node.pathname.replace(/^\/[a-z][:|][^/]+/i, '')) ?? {}),
  },
];

// ---- Run ---------------------------------------------------------------------

function viaNode({ input, base }) {
  let u;
  try {
    u = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const out = {};
  for (const g of GETTERS) out[g] = u[g];
  return out;
}

function same(a, b) {
  if (a.failure || b.failure) return Boolean(a.failure) === Boolean(b.failure);
  return GETTERS.every((g) => a[g] === b[g]);
}

const cases = buildCases();
const run = spawnSync(dump, [], {
  input: cases.map((c) => JSON.stringify(c)).join('\n') + '\n',
  maxBuffer: 1 << 28,
  encoding: 'utf8',
});
if (run.status !== 0) {
  console.error(`url_dump failed (status ${run.status}, signal ${run.signal})\n${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.error(`url_dump answered ${ours.length} of ${cases.length} cases`);
  process.exit(1);
}

let agree = 0;
const known = new Map();
const mismatches = [];
cases.forEach((c, i) => {
  const theirs = viaNode(c);
  if (same(ours[i], theirs)) {
    agree++;
    return;
  }
  const k = KNOWN_DIFFERENCES.find((d) => d.explains(c, ours[i], theirs));
  if (k) {
    known.set(k.name, (known.get(k.name) || 0) + 1);
    return;
  }
  mismatches.push({ ...c, ours: ours[i], node: theirs });
});

console.log(`url differential: ${cases.length} cases, ${agree} agree with node, ` +
  `${[...known.values()].reduce((a, b) => a + b, 0)} known differences, ${mismatches.length} mismatches`);
for (const [name, count] of known) console.log(`  known difference "${name}": ${count}`);
for (const m of mismatches.slice(0, verbose ? mismatches.length : 15)) {
  console.log(`\nMISMATCH input=${JSON.stringify(m.input)} base=${JSON.stringify(m.base)}`);
  if (m.ours.failure || m.node.failure) {
    console.log(`  ours: ${m.ours.failure ? 'failure' : m.ours.href}\n  node: ${m.node.failure ? 'failure' : m.node.href}`);
  } else {
    for (const g of GETTERS) {
      if (m.ours[g] !== m.node[g]) console.log(`  ${g}: ours=${JSON.stringify(m.ours[g])} node=${JSON.stringify(m.node[g])}`);
    }
  }
}
console.log(`${cases.length - mismatches.length} passed, ${mismatches.length} failed`);
process.exit(mismatches.length === 0 ? 0 : 1);
