// Reference colours of headless Chromium for the painting tests:
//
//   node tools/paint-chromium.mjs
//
// For every page of tests/Velloma/data/paint/pages/ (square test font and solid images
// from tests/Velloma/data/layout/), takes an 800 x 600 screenshot at scale 1 and
// samples it at
//   - the centre of the border box of every element with an id ("centre"),
//   - the middle of each border band at least 3 px wide ("top", "right", "bottom",
//     "left"),
//   - the middle of each outline band at least 3 px wide, outside the border box by
//     outline-offset ("outline top", "outline right", ...),
//   - the points an element lists in its data-sample attribute ("x,y x,y ...", page
//     coordinates; named "at X,Y").
// Boxes with data-scroll="x,y" are scrolled to that offset first (scrollLeft,
// scrollTop; Chromium clamps it to the scrollable overflow).
// A sample is kept only when the 5 x 5 pixels around it all have its colour, so that
// no edge or anti-aliased pixel is compared. Writes
//   tests/Velloma/data/paint/chromium-colours.txt
//     page TAB id TAB what TAB x TAB y TAB RRGGBB
// Needs Debian's chromium (scripts/setup installs it).
import { readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';
import { readPng, writeTestImages } from './png.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'Velloma', 'data');
const pagesDir = join(data, 'paint', 'pages');

const pages = readdirSync(pagesDir).filter((f) => f.endsWith('.html')).sort();
await writeTestImages(pages.map((p) => join(pagesDir, p)), join(data, 'layout', 'images'));
const browser = await openBrowser();
const rows = [];
try {
  for (const name of pages) {
    await browser.navigate(pathToFileURL(join(pagesDir, name)).href);
    const r = await browser.page('Runtime.evaluate', {
      awaitPromise: true, returnByValue: true, expression: `(async () => {
        await document.fonts.load('20px LayoutSquare');
        await document.fonts.ready;
        await Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})));
        if (document.fonts.check('20px LayoutSquare') !== true) throw new Error('font not loaded');
        for (const e of document.querySelectorAll('[data-scroll]')) {
          const [sx, sy] = e.dataset.scroll.split(',').map(Number);
          e.scrollLeft = sx;
          e.scrollTop = sy;
        }
        const out = [];
        for (const e of document.querySelectorAll('[id]')) {
          const b = e.getBoundingClientRect();
          const s = getComputedStyle(e);
          out.push([e.id, 'centre', b.x + b.width / 2, b.y + b.height / 2]);
          const w = (side) => parseFloat(s['border' + side + 'Width']);
          if (w('Top') >= 3) out.push([e.id, 'top', b.x + b.width / 2, b.y + w('Top') / 2]);
          if (w('Right') >= 3) out.push([e.id, 'right', b.right - w('Right') / 2, b.y + b.height / 2]);
          if (w('Bottom') >= 3) out.push([e.id, 'bottom', b.x + b.width / 2, b.bottom - w('Bottom') / 2]);
          if (w('Left') >= 3) out.push([e.id, 'left', b.x + w('Left') / 2, b.y + b.height / 2]);
          const ow = parseFloat(s.outlineWidth), oo = parseFloat(s.outlineOffset);
          if (s.outlineStyle !== 'none' && ow >= 3) {
            const d = oo + ow / 2;
            out.push([e.id, 'outline top', b.x + b.width / 2, b.y - d]);
            out.push([e.id, 'outline right', b.right + d, b.y + b.height / 2]);
            out.push([e.id, 'outline bottom', b.x + b.width / 2, b.bottom + d]);
            out.push([e.id, 'outline left', b.x - d, b.y + b.height / 2]);
          }
          for (const p of (e.dataset.sample || '').split(' ').filter(Boolean)) {
            const [x, y] = p.split(',').map(Number);
            out.push([e.id, 'at ' + x + ',' + y, x, y]);
          }
        }
        return out;
      })()` });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    const shot = await browser.page('Page.captureScreenshot', { format: 'png' });
    const img = readPng(Buffer.from(shot.data, 'base64'));
    const at = (x, y) => {
      const i = (y * img.width + x) * 4;
      return img.rgba.subarray(i, i + 3).toString('hex');
    };
    const page = name.replace(/\.html$/, '');
    for (const [id, what, fx, fy] of r.result.value) {
      const x = Math.floor(fx), y = Math.floor(fy);
      if (x < 2 || y < 2 || x >= img.width - 2 || y >= img.height - 2) continue;
      const c = at(x, y);
      let uniform = true;
      for (let dy = -2; dy <= 2; dy++)
        for (let dx = -2; dx <= 2; dx++)
          if (at(x + dx, y + dy) !== c) uniform = false;
      if (uniform) rows.push([page, id, what, x, y, c].join('\t'));
    }
  }
  writeFileSync(join(data, 'paint', 'chromium-colours.txt'), rows.join('\n') + '\n');
} finally {
  await browser.close();
}
