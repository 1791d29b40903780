// Reference answers of headless Chromium for the input, selection and form-control
// tests:
//
//   node tools/input-chromium.mjs
//
// Reads the pages of tests/Velloma/data/input/pages/ (which load the square test font
// of tests/Velloma/data/layout/square.ttf) and writes into tests/Velloma/data/input/
//   chromium-selection.txt  for every drag of selection-ranges.txt: page TAB x1 TAB y1
//                           TAB x2 TAB y2 TAB Selection.toString() as a JSON string,
//                           the points being the carets caretRangeFromPoint places
//                           before the named characters
//   chromium-focus.txt      the Tab order of focus.html from nothing focused: "next"
//                           TAB ids in order, and "previous" TAB ids for Shift+Tab
//   chromium-controls.txt   controls.html: id TAB width TAB height of every form control
// The window is 800 x 600 at scale 1, like the native test's container.
// Needs Debian's chromium (scripts/setup installs it).
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'Velloma', 'data', 'input');
const fmt = (v) => String(Math.round(v * 1000) / 1000);

const browser = await openBrowser();
const evaluate = async (expression) => {
  const r = await browser.page('Runtime.evaluate', { awaitPromise: true, returnByValue: true, expression });
  if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
  return r.result.value;
};
const open = async (page) => {
  await browser.navigate(pathToFileURL(join(data, 'pages', page + '.html')).href);
  await evaluate(`(async () => {
    await document.fonts.load('20px LayoutSquare');
    await document.fonts.ready;
    if (document.fonts.check('20px LayoutSquare') !== true) throw new Error('font not loaded');
  })()`);
};

try {
  // Selection: the drags of the ranges file.
  const ranges = readFileSync(join(data, 'selection-ranges.txt'), 'utf8').split('\n')
    .filter((l) => l && !l.startsWith('#')).map((l) => l.split('\t'));
  const selection = [];
  let current = '';
  for (const [page, id1, piece1, off1, id2, piece2, off2] of ranges) {
    if (page !== current) {
      await open(page);
      current = page;
    }
    const v = await evaluate(`(() => {
      // The caret before character off of the first occurrence of piece in the
      // element's own text nodes, as a point inside that character's left quarter
      // (or the last character's right quarter at the end of a text node).
      const point = (id, piece, off) => {
        const walker = document.createTreeWalker(document.getElementById(id), NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.data.indexOf(piece);
          if (at < 0) continue;
          const k = at + off;
          const r = document.createRange();
          const end = k >= n.data.length;
          r.setStart(n, end ? k - 1 : k);
          r.setEnd(n, end ? k : k + 1);
          const b = r.getClientRects()[0];
          return [end ? b.right - 3 : b.left + 3, b.top + b.height / 2];
        }
        throw new Error('no text ' + piece + ' in ' + id);
      };
      const [x1, y1] = point(${JSON.stringify(id1)}, ${JSON.stringify(piece1)}, ${Number(off1)});
      const [x2, y2] = point(${JSON.stringify(id2)}, ${JSON.stringify(piece2)}, ${Number(off2)});
      const a = document.caretRangeFromPoint(x1, y1), b = document.caretRangeFromPoint(x2, y2);
      const s = getSelection();
      s.setBaseAndExtent(a.startContainer, a.startOffset, b.startContainer, b.startOffset);
      const text = s.toString();
      s.removeAllRanges();
      return [x1, y1, x2, y2, text];
    })()`);
    selection.push([page, fmt(v[0]), fmt(v[1]), fmt(v[2]), fmt(v[3]), JSON.stringify(v[4])].join('\t'));
  }
  writeFileSync(join(data, 'chromium-selection.txt'), selection.join('\n') + '\n');

  // Focus: Tab and Shift+Tab from nothing focused, until the focus leaves the page.
  const focus = [];
  for (const [name, modifiers] of [['next', 0], ['previous', 8]]) {
    await open('focus');
    const ids = [];
    for (let i = 0; i < 40; i++) {
      for (const type of ['rawKeyDown', 'keyUp'])
        await browser.page('Input.dispatchKeyEvent', { type, key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers });
      const id = await evaluate('document.activeElement && document.activeElement !== document.body ? document.activeElement.id : ""');
      if (!id || ids.includes(id)) break;
      ids.push(id);
    }
    focus.push([name, ...ids].join('\t'));
  }
  writeFileSync(join(data, 'chromium-focus.txt'), focus.join('\n') + '\n');

  // Form-control boxes.
  await open('controls');
  const boxes = await evaluate(`Array.from(document.querySelectorAll('input,textarea,button')).map((e) => {
    const b = e.getBoundingClientRect();
    return [e.id, b.width, b.height];
  })`);
  writeFileSync(join(data, 'chromium-controls.txt'),
    boxes.map(([id, w, h]) => [id, fmt(w), fmt(h)].join('\t')).join('\n') + '\n');
} finally {
  await browser.close();
}
