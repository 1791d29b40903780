// Reference answers of headless Chromium for the detail page's layout test
// (tests/GUI/DetailPageReferenceTests.cpp):
//
//   node tools/detail-page-chromium.mjs
//
// The pages under tests/GUI/data/detail-page/pages/ are the panel's own, as its page
// builder writes them (the test writes them again when asked). First writes the
// square test font, with the few characters outside Latin-1 that the pages show
// (tools/square-font.py), to tests/GUI/data/detail-page/square.ttf. Then for every
// page: loads it, puts the square font on every element (the native side measures
// every font with its metrics), and writes into tests/GUI/data/detail-page/
//   chromium-boxes.txt  every element in document order with getBoundingClientRect:
//                       page TAB index TAB tag TAB x TAB y TAB width TAB height
//   chromium-hits.txt   elementFromPoint on a grid of every 25 px from (5, 5):
//                       page TAB x TAB y TAB index of the element (-1 for none)
// The style element that sets the font is left out of both. The window is 800 x 600
// at scale 1, like the native test's container. Needs Debian's chromium and
// python3-fonttools (scripts/setup installs them).
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'GUI', 'data', 'detail-page');
const font = join(data, 'square.ttf');
// U+25B6 (the chain's arrow) and U+FFFD (what control bytes become).
execFileSync('/usr/bin/python3', [join(here, 'square-font.py'), font, '25B6', 'FFFD']);
const fmt = (v) => String(Math.round(v * 1000) / 1000);

const pages = readdirSync(join(data, 'pages')).filter((f) => f.endsWith('.html')).sort();
const browser = await openBrowser();
try {
  const boxes = [];
  const hits = [];
  for (const name of pages) {
    await browser.navigate(pathToFileURL(join(data, 'pages', name)).href);
    const r = await browser.page('Runtime.evaluate', {
      awaitPromise: true, returnByValue: true, expression: `(async () => {
        const style = document.createElement('style');
        style.textContent = '@font-face{font-family:DetailSquare;src:url(${JSON.stringify(pathToFileURL(font).href)})}' +
          '*{font-family:DetailSquare !important}';
        document.head.appendChild(style);
        await document.fonts.load('20px DetailSquare');
        await document.fonts.ready;
        if (document.fonts.check('20px DetailSquare') !== true) throw new Error('font not loaded');
        const all = Array.from(document.getElementsByTagName('*')).filter((e) => e !== style);
        const index = new Map(all.map((e, i) => [e, i]));
        const boxes = all.map((e) => { const b = e.getBoundingClientRect(); return [e.localName, b.x, b.y, b.width, b.height]; });
        const hits = [];
        for (let y = 5; y < 600; y += 25)
          for (let x = 5; x < 800; x += 25) {
            const e = document.elementFromPoint(x, y);
            hits.push([x, y, e ? index.get(e) : -1]);
          }
        return { boxes, hits };
      })()` });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    const v = r.result.value;
    const page = name.replace(/\.html$/, '');
    v.boxes.forEach(([tag, x, y, w, h], i) => boxes.push([page, i, tag, fmt(x), fmt(y), fmt(w), fmt(h)].join('\t')));
    for (const [x, y, i] of v.hits) hits.push([page, x, y, i].join('\t'));
  }
  writeFileSync(join(data, 'chromium-boxes.txt'), boxes.join('\n') + '\n');
  writeFileSync(join(data, 'chromium-hits.txt'), hits.join('\n') + '\n');
} finally {
  await browser.close();
}
