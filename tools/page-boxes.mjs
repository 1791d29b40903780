// The page loop shared by the layout reference scripts: loads every page in headless
// Chromium and writes into OUT
//   chromium-boxes.txt  every element in document order with getBoundingClientRect:
//                       page TAB index TAB tag TAB x TAB y TAB width TAB height
//   chromium-hits.txt   elementFromPoint on a grid of every 25 px from (5, 5):
//                       page TAB x TAB y TAB index of the element (-1 for none)
// `prepare` is the body of an async function run in each page before it is measured
// (loading fonts, scrolling boxes); the element it returns, if any, is left out of
// both files. The grid covers the default 800 x 600 window.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const fmt = (v) => String(Math.round(v * 1000) / 1000);

export async function writeBoxesAndHits(browser, pagesDir, pages, out, prepare) {
  const boxes = [];
  const hits = [];
  for (const name of pages) {
    await browser.navigate(pathToFileURL(join(pagesDir, name)).href);
    const r = await browser.page('Runtime.evaluate', {
      awaitPromise: true, returnByValue: true, expression: `(async () => {
        const skip = await (async () => {
          ${prepare}
        })();
        const all = Array.from(document.getElementsByTagName('*')).filter((e) => e !== skip);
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
  writeFileSync(join(out, 'chromium-boxes.txt'), boxes.join('\n') + '\n');
  writeFileSync(join(out, 'chromium-hits.txt'), hits.join('\n') + '\n');
}
