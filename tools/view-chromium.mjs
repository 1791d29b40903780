// Reference pictures of headless Chromium for the HTML view's paint tests:
//
//   /usr/bin/python3 tools/square-font.py tests/Velloma/data/layout/square.ttf
//   node tools/view-chromium.mjs
//
// Every page of tests/Velloma/data/layout/pages/ (which load the square test font
// through @font-face; each glyph, the space included, is a filled square of the em) is
// shown in an 800 x 600 window at scale 1 and captured as a PNG. Instead of the
// pictures, a table of what the view must agree with is written to
// tests/Velloma/data/layout/chromium-paint.txt:
//   box  TAB page TAB index TAB tag TAB x TAB y TAB RRGGBB
//        the colour at the centre of an element's border box, for every element whose
//        centre lies in the window on a 7 x 7 patch of one colour (index: document
//        order of getElementsByTagName('*'))
//   text TAB page TAB x0 TAB y0 TAB x1 TAB y1 TAB bx0 TAB by0 TAB bx1 TAB by1
//        a window around one line of a text node (its client rectangle grown by 3 px,
//        clipped to the view) and the bounding box of the dark pixels (every channel
//        below 128) that Chromium drew inside it; end coordinates are exclusive
// Needs Debian's chromium (scripts/setup installs it).
import { readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';
import { readPng } from './png.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'Velloma', 'data', 'layout');
const W = 800, H = 600;

const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();
const dark = (c) => c[0] < 128 && c[1] < 128 && c[2] < 128;

const browser = await openBrowser({ width: W, height: H });
try {
  const pages = readdirSync(join(data, 'pages')).filter((f) => f.endsWith('.html')).sort();
  const lines = [];
  for (const name of pages) {
    const page = name.replace(/\.html$/, '');
    await browser.navigate(pathToFileURL(join(data, 'pages', name)).href);
    const r = await browser.page('Runtime.evaluate', {
      awaitPromise: true, returnByValue: true, expression: `(async () => {
        await document.fonts.load('20px LayoutSquare');
        await document.fonts.ready;
        if (document.fonts.check('20px LayoutSquare') !== true) throw new Error('font not loaded');
        const all = Array.from(document.getElementsByTagName('*'));
        const boxes = all.map((e) => { const b = e.getBoundingClientRect(); return [e.localName, b.x, b.y, b.width, b.height]; });
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (!n.data.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const b of range.getClientRects()) texts.push([b.left, b.top, b.right, b.bottom]);
        }
        return { boxes, texts };
      })()` });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    const shot = await browser.page('Page.captureScreenshot', { format: 'png' });
    const img = readPng(Buffer.from(shot.data, 'base64'));
    if (img.width !== W || img.height !== H) throw new Error(`screenshot is ${img.width} x ${img.height}`);
    const png = { at: (x, y) => Array.from(img.rgba.subarray((y * W + x) * 4, (y * W + x) * 4 + 3)) };
    const v = r.result.value;
    v.boxes.forEach(([tag, x, y, w, h], i) => {
      if (w < 1 || h < 1) return;
      const cx = Math.floor(x + w / 2), cy = Math.floor(y + h / 2);
      if (cx < 3 || cy < 3 || cx >= W - 3 || cy >= H - 3) return;
      const c = png.at(cx, cy);
      for (let dy = -3; dy <= 3; dy++)
        for (let dx = -3; dx <= 3; dx++) if (hex(png.at(cx + dx, cy + dy)) !== hex(c)) return;
      lines.push(['box', page, i, tag, cx, cy, hex(c)].join('\t'));
    });
    for (const [l, t, rr, b] of v.texts) {
      const x0 = Math.max(0, Math.floor(l) - 3), y0 = Math.max(0, Math.floor(t) - 3);
      const x1 = Math.min(W, Math.ceil(rr) + 3), y1 = Math.min(H, Math.ceil(b) + 3);
      if (x1 - x0 < 8 || y1 - y0 < 8) continue;
      let bx0 = W, by0 = H, bx1 = -1, by1 = -1;
      for (let y = y0; y < y1; y++)
        for (let x = x0; x < x1; x++)
          if (dark(png.at(x, y))) {
            bx0 = Math.min(bx0, x); by0 = Math.min(by0, y); bx1 = Math.max(bx1, x + 1); by1 = Math.max(by1, y + 1);
          }
      if (bx1 < 0) continue;  // text drawn in a light colour
      lines.push(['text', page, x0, y0, x1, y1, bx0, by0, bx1, by1].join('\t'));
    }
  }
  writeFileSync(join(data, 'chromium-paint.txt'), lines.join('\n') + '\n');
} finally {
  await browser.close();
}
