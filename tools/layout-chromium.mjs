// Reference answers of headless Chromium for the layout tests:
//
//   /usr/bin/python3 tools/square-font.py tests/Velloma/data/layout/square.ttf
//   node tools/layout-chromium.mjs [DATA]
//
// DATA is a folder of tests/Velloma/data/ (layout when none is given; the table pages
// are in layout-table, the flex and grid pages in flexgrid), or a path to one. For
// every page of DATA/pages/ (which load the square test font through @font-face from
// ../../layout/square.ttf), first writes the solid images the pages name into
// DATA/images/ (tools/png.mjs), then writes into DATA/
//   chromium-boxes.txt  every element in document order with getBoundingClientRect:
//                       page TAB index TAB tag TAB x TAB y TAB width TAB height
//   chromium-hits.txt   elementFromPoint on a grid of every 25 px from (5, 5):
//                       page TAB x TAB y TAB index of the element (-1 for none)
// Boxes with data-scroll="x,y" are scrolled to that offset first (scrollLeft,
// scrollTop), so the boxes and hits inside them are those of the scrolled page.
// The window is 800 x 600 at scale 1, like the native test's container.
// Needs Debian's chromium (scripts/setup installs it).
import { readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';
import { writeBoxesAndHits } from './page-boxes.mjs';
import { writeTestImages } from './png.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = !process.argv[2] ? join(here, '..', 'tests', 'Velloma', 'data', 'layout')
  : process.argv[2].includes('/') ? resolve(process.argv[2])
  : join(here, '..', 'tests', 'Velloma', 'data', process.argv[2]);

const pages = readdirSync(join(data, 'pages')).filter((f) => f.endsWith('.html')).sort();
// The solid images the pages show (their names give size and colour).
await writeTestImages(pages.map((p) => join(data, 'pages', p)), join(data, 'images'));
const browser = await openBrowser();
try {
  await writeBoxesAndHits(browser, join(data, 'pages'), pages, data, `
    await document.fonts.load('20px LayoutSquare');
    await document.fonts.ready;
    await Promise.all(Array.from(document.images).map((i) => i.decode().catch(() => {})));
    if (document.fonts.check('20px LayoutSquare') !== true) throw new Error('font not loaded');
    for (const e of document.querySelectorAll('[data-scroll]')) {
      const [sx, sy] = e.dataset.scroll.split(',').map(Number);
      e.scrollLeft = sx;
      e.scrollTop = sy;
    }`);
} finally {
  await browser.close();
}
