// Writes a deterministic corpus of realistic URLs for the URL benchmark, one
// case per line: the input, a tab, and the base ("" when none).
//
//   node gen_corpus.mjs out.tsv [count]
import { writeFileSync } from 'node:fs';

const out = process.argv[2];
const count = Number(process.argv[3] ?? 10000);
if (!out) {
  console.error('usage: node gen_corpus.mjs out.tsv [count]');
  process.exit(2);
}

let state = 0x2545F491;
const rand = () => {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state / 4294967296;
};
const pick = (a) => a[Math.floor(rand() * a.length)];
const int = (n) => Math.floor(rand() * n);

const WORDS = ['news', 'article', 'docs', 'guide', 'api', 'v2', 'users', 'profile', 'settings', 'search', 'products',
  'category', 'shoes', 'blog', '2024', '05', 'release-notes', 'how-to-install', 'images', 'assets', 'static', 'js',
  'css', 'download', 'en-US', 'de', 'wiki', 'Main_Page', 'watch', 'item', 'cart', 'checkout', 'help', 'faq'];
const SITES = ['example', 'zolt', 'news-site', 'shop', 'wikipedia', 'github', 'mozilla', 'cdn-host', 'video', 'mail'];
const TLDS = ['com', 'org', 'net', 'de', 'co.uk', 'io', 'dev'];
const IDN = ['bücher.example', 'münchen.de', '日本語.jp', 'пример.рф', 'xn--bcher-kva.example', 'straße.de',
  'café.fr', 'ÖBB.at', '例え.テスト', 'xn--mnchen-3ya.de'];
const KEYS = ['q', 'page', 'id', 'utm_source', 'utm_medium', 'lang', 'sort', 'ref', 'session', 'v'];

const path = (n) => Array.from({ length: n }, () => pick(WORDS)).join('/');
const query = () => Array.from({ length: 1 + int(4) }, () => `${pick(KEYS)}=${pick(WORDS)}${int(1000)}`).join('&');

function site() {
  let u = `https://${rand() < 0.6 ? 'www.' : ''}${pick(SITES)}.${pick(TLDS)}/${path(1 + int(4))}`;
  if (rand() < 0.4) u += `/${pick(WORDS)}-${int(100000)}.html`;
  if (rand() < 0.5) u += `?${query()}`;
  if (rand() < 0.15) u += `#${pick(WORDS)}`;
  if (rand() < 0.05) u = u.replace('https://', 'HTTPS://').replace('.com', '.COM');
  if (rand() < 0.05) u = u.replace('/', '/') + ' ';
  return [u, ''];
}

const BASE = 'https://www.example.com/docs/guide/index.html?lang=en';
function relative() {
  const r = [
    () => `../${pick(WORDS)}/${pick(WORDS)}.png`,
    () => `/${path(1 + int(3))}?${query()}`,
    () => `${pick(WORDS)}.html`,
    () => `?page=${int(50)}`,
    () => `#${pick(WORDS)}`,
    () => `//cdn.example.net/${path(2)}.js`,
    () => `./${pick(WORDS)}/../${pick(WORDS)}`,
  ];
  return [pick(r)(), BASE];
}

function zolt() {
  const r = [
    () => `zolt://settings/${pick(WORDS)}`,
    () => `zolt://Acme/${pick(WORDS)}/${int(1000)}`,
    () => `zolt:open?url=${encodeURIComponent(site()[0])}`,
    () => `zolt://tray/badge?count=${int(99)}`,
  ];
  return [pick(r)(), ''];
}

const idn = () => [`https://${pick(IDN)}/${path(1 + int(2))}${rand() < 0.3 ? `?${query()}` : ''}`, ''];

function ip() {
  const r = [
    () => `http://192.168.${int(256)}.${int(256)}:${1024 + int(60000)}/${path(1)}`,
    () => `http://127.0.0.1:${8000 + int(100)}/`,
    () => `http://[2001:db8::${int(65536).toString(16)}]/${path(2)}`,
    () => `http://[::1]:${3000 + int(10)}/api`,
    () => `http://10.0.${int(256)}.${int(256)}/`,
  ];
  return [pick(r)(), ''];
}

const mailto = () => [`mailto:${pick(WORDS)}${int(100)}@${pick(SITES)}.${pick(TLDS)}${rand() < 0.5 ? '?subject=Hello%20there' : ''}`, ''];

function file() {
  const r = [
    () => `file:///home/user/${path(1 + int(3))}/report-${int(100)}.pdf`,
    () => `file:///C:/Users/zolt/${path(2)}/notes.txt`,
    () => `file:///tmp/${pick(WORDS)}.html`,
  ];
  return [pick(r)(), ''];
}

const MIX = [[site, 45], [relative, 15], [zolt, 10], [idn, 8], [ip, 7], [mailto, 7], [file, 8]];
const total = MIX.reduce((a, [, w]) => a + w, 0);
const lines = [];
for (let i = 0; i < count; i++) {
  let x = rand() * total;
  const [make] = MIX.find(([, w]) => (x -= w) < 0) ?? MIX[0];
  const [input, base] = make();
  lines.push(`${input}\t${base}`);
}
writeFileSync(out, lines.join('\n') + '\n');
