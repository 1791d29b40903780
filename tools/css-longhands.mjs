// Asks headless Chromium which longhands each declaration of a corpus expands to, and
// what CSSOM reports for each of them (style.getPropertyValue), so that the native
// tests can compare the engine's declared values with a browser's.
//
//   node tools/css-longhands.mjs tests/Velloma/data/css-declarations.txt \
//        > tests/Velloma/data/css-longhands.txt
//
// Corpus: one declaration a line ("margin: 1px 2px"); empty lines and lines starting
// with "#" are skipped. Output, per declaration:
//   > <declaration>
//   <longhand> TAB <value> TAB <"important" or "">   (one line per longhand CSSOM lists)
// A declaration Chromium rejects has no longhand lines.
//
// Needs Debian's chromium (scripts/setup installs it).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const corpusFile = process.argv[2];
if (!corpusFile) {
  process.stderr.write('usage: node tools/css-longhands.mjs CORPUS\n');
  process.exit(2);
}
const declarations = readFileSync(corpusFile, 'utf8')
  .split('\n')
  .filter((l) => l.trim() !== '' && !l.startsWith('#'));

const page = `<!doctype html><html><body><div id="d"></div><pre id="out"></pre><script>
const decls = ${JSON.stringify(declarations)};
const el = document.getElementById('d');
const lines = [];
for (const decl of decls) {
  el.setAttribute('style', '');
  el.style.cssText = decl;
  lines.push('> ' + decl);
  for (let i = 0; i < el.style.length; i++) {
    const name = el.style[i];
    lines.push(name + '\\t' + el.style.getPropertyValue(name) + '\\t' + el.style.getPropertyPriority(name));
  }
}
document.getElementById('out').textContent = JSON.stringify(lines);
</script></body></html>`;

const dir = mkdtempSync(join(tmpdir(), 'css-longhands-'));
try {
  const file = join(dir, 'page.html');
  writeFileSync(file, page);
  const dom = execFileSync(
    'chromium',
    ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      `--user-data-dir=${join(dir, 'profile')}`, '--dump-dom', `file://${file}`],
    { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  const m = /<pre id="out">([\s\S]*?)<\/pre>/.exec(dom);
  if (!m) throw new Error('no result in the dumped page');
  const text = m[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'").replace(/&nbsp;/g, '\u00a0').replace(/&amp;/g, '&');
  const version = execFileSync('chromium', ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
    .trim();
  process.stdout.write(`# CSSOM longhands of ${corpusFile.split('/').pop()}, from ${version}\n`);
  for (const line of JSON.parse(text)) process.stdout.write(line + '\n');
} finally {
  rmSync(dir, { recursive: true, force: true });
}
