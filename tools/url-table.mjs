// Writes tests/Velloma/data/url/whatwg-resolve.json: every reference of the table
// below resolved against every base by Node's built-in WHATWG URL parser, and the
// percent decoding of a few texts by Node's lenient unescapeBuffer. The engine's URL
// test compares its own resolution with these answers.
//   node tools/url-table.mjs > tests/Velloma/data/url/whatwg-resolve.json
import querystring from 'node:querystring';

const bases = [
  'http://h/a/b.html',
  'http://h',
  'http://h/a/',
  'https://example.com:8443/dir/page?x=1#top',
  'file:///C:/site/index.html',
];

const refs = [
  'c.png', '/c.png', '?x', '#f', '//c/x.png', '../c.png', './c.png', 'd/e/f.png',
  'sub/', 'c.png?q=1#frag', 'mailto:someone@example.com', 'data:image/png;base64,iVBORw0KGgo=',
  'file:///C:/other/x.png', 'https://other.example/img.png', 'img%20one.png', '50%.png',
  'a%zzb', 'a%4', 'x%41y', 'a/b/../../c', '.', '..', '', '?', '#', 'c.png#a#b', 'c.png?a?b',
  'a:b', '1+2:rest', ':x', 'javascript:alert(1)', 'HTTP://UPPER/X', 'c d.png', 'c\\d.png',
  'https://h/x?y#z', '//h2', '//h2?q', '///x', 'weird+scheme-1.0:opaque', 'a?b#c?d',
  'http://[::1]/x', 'http://user:pw@h:81/p', 'http://h:99999/', 'ü.png', '%E2%82%AC.png',
];

const decodes = ['', 'abc', 'img%20one.png', '50%.png', '%', '%4', '%zz', '%4g', '%41%42', '%e2%82%ac',
  '%C3%28', '%%41', '100%%', '%0', 'a%2Fb', '%00x', '%ff%FE'];

// JSON with every non-ASCII character escaped, one case a line.
const esc = (s) => (s === null ? 'null' : JSON.stringify(s).replace(/[\u0080-\uffff]/g,
  (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')));

const lines = [];
for (const base of bases) {
  for (const ref of refs) {
    let href = null;
    try { href = new URL(ref, base).href; } catch { href = null; }
    lines.push(`  [${esc(ref)}, ${esc(base)}, ${esc(href)}]`);
  }
}
const dlines = decodes.map((t) => `  [${esc(t)}, ${esc(querystring.unescapeBuffer(t).toString('hex'))}]`);
process.stdout.write(`{"node": ${esc(process.version)},\n"resolve": [\n${lines.join(',\n')}\n],\n"decode": [\n${dlines.join(',\n')}\n]}\n`);
