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
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';
import { writeBoxesAndHits } from './page-boxes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'GUI', 'data', 'detail-page');
const font = join(data, 'square.ttf');
// U+25B6 (the chain's arrow) and U+FFFD (what control bytes become).
execFileSync('/usr/bin/python3', [join(here, 'square-font.py'), font, '25B6', 'FFFD']);

const pages = readdirSync(join(data, 'pages')).filter((f) => f.endsWith('.html')).sort();
const browser = await openBrowser();
try {
  await writeBoxesAndHits(browser, join(data, 'pages'), pages, data, `
    const style = document.createElement('style');
    style.textContent = '@font-face{font-family:DetailSquare;src:url(${JSON.stringify(pathToFileURL(font).href)})}' +
      '*{font-family:DetailSquare !important}';
    document.head.appendChild(style);
    await document.fonts.load('20px DetailSquare');
    await document.fonts.ready;
    if (document.fonts.check('20px DetailSquare') !== true) throw new Error('font not loaded');
    return style;`);
} finally {
  await browser.close();
}
