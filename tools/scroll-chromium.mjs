// Reference answers of headless Chromium for scrolling boxes:
//
//   node tools/scroll-chromium.mjs
//
// Reads tests/Velloma/data/input/pages/scroll-*.html and writes
// tests/Velloma/data/input/chromium-scroll.txt, with lines of these kinds:
//   into TAB target TAB box TAB scrollLeft TAB scrollTop
//       every scrolling box of scroll-into.html (and "page" for the window) after
//       target.scrollIntoView() from all offsets at 0
//   key TAB step TAB keys TAB box TAB scrollLeft TAB scrollTop
//       scroll-keys.html after a click into a box and then each key of a sequence
//       (step counts from 1; "page" is the window)
//   overflow TAB declarations TAB overflow-x TAB overflow-y
//       the computed overflow-x and overflow-y of a div with those declarations
// The window is 800 x 600 at scale 1. Needs Debian's chromium (scripts/setup
// installs it).
import { writeFileSync } from 'node:fs';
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
const open = (page) => browser.navigate(pathToFileURL(join(data, 'pages', page + '.html')).href);
// Every box with an id that scrolls, and the window, as [id, left, top].
const offsets = `Array.from(document.querySelectorAll('[id]'))
  .filter((e) => { const s = getComputedStyle(e); return s.overflowX !== 'visible' && s.overflowX !== 'clip'; })
  .map((e) => [e.id, e.scrollLeft, e.scrollTop]).concat([['page', scrollX, scrollY]])`;
// Keyboard scrolling animates: wait until the offsets stay put.
const settled = async () => {
  let last = '';
  for (let i = 0; i < 100; i++) {
    await new Promise((r) => setTimeout(r, 60));
    const now = JSON.stringify(await evaluate(offsets));
    if (now === last) return JSON.parse(now);
    last = now;
  }
  throw new Error('scrolling did not settle');
};

const keys = {
  Down: { key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40 },
  Up: { key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38 },
  Left: { key: 'ArrowLeft', code: 'ArrowLeft', windowsVirtualKeyCode: 37 },
  Right: { key: 'ArrowRight', code: 'ArrowRight', windowsVirtualKeyCode: 39 },
  PageDown: { key: 'PageDown', code: 'PageDown', windowsVirtualKeyCode: 34 },
  PageUp: { key: 'PageUp', code: 'PageUp', windowsVirtualKeyCode: 33 },
  Home: { key: 'Home', code: 'Home', windowsVirtualKeyCode: 36 },
  End: { key: 'End', code: 'End', windowsVirtualKeyCode: 35 },
  Space: { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ' },
  ShiftSpace: { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ', modifiers: 8 },
};
const press = async (name) => {
  const k = keys[name];
  await browser.page('Input.dispatchKeyEvent', { type: k.text ? 'keyDown' : 'rawKeyDown', ...k });
  await browser.page('Input.dispatchKeyEvent', { type: 'keyUp', ...k, text: undefined });
};
const click = async (x, y) => {
  for (const type of ['mousePressed', 'mouseReleased'])
    await browser.page('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
};

// Key sequences on scroll-keys.html: the point clicked first, then the keys.
const sequences = [
  ['box', 100, 100, ['Down', 'Down', 'Right', 'PageDown', 'Space', 'ShiftSpace', 'PageUp', 'End', 'Down', 'PageDown',
    'Home', 'Up', 'Left', 'Right', 'End', 'Up']],
  ['row', 100, 250, ['Right', 'Right', 'Down', 'End', 'Right', 'Home', 'Left', 'PageDown']],
];

const overflows = [
  'overflow:auto', 'overflow:hidden scroll', 'overflow-x:hidden', 'overflow-y:scroll', 'overflow-x:clip',
  'overflow-x:clip;overflow-y:auto', 'overflow-x:visible;overflow-y:clip', 'overflow-x:scroll;overflow-y:visible',
  'overflow:clip visible', 'overflow:visible hidden', 'overflow:auto;overflow-y:visible', 'overflow:scroll clip',
];

try {
  const out = [];
  await open('scroll-into');
  const targets = await evaluate(`Array.from(document.querySelectorAll('[id^=t],#wide')).map((e) => e.id)`);
  for (const target of targets) {
    const v = await evaluate(`(() => {
      scrollTo(0, 0);
      for (const e of document.querySelectorAll('[id]')) { e.scrollLeft = 0; e.scrollTop = 0; }
      document.getElementById(${JSON.stringify(target)}).scrollIntoView();
      return ${offsets};
    })()`);
    for (const [box, x, y] of v) out.push(['into', target, box, fmt(x), fmt(y)].join('\t'));
  }

  for (const [name, x, y, sequence] of sequences) {
    await open('scroll-keys');
    await click(x, y);
    let step = 0;
    for (const key of sequence) {
      await press(key);
      ++step;
      for (const [box, sx, sy] of await settled())
        out.push(['key', step, `${name}:${sequence.slice(0, step).join(',')}`, box, fmt(sx), fmt(sy)].join('\t'));
    }
  }

  await open('scroll-keys');
  for (const declarations of overflows) {
    const [x, y] = await evaluate(`(() => {
      const d = document.createElement('div');
      d.setAttribute('style', ${JSON.stringify(declarations)});
      document.body.appendChild(d);
      const s = getComputedStyle(d);
      const r = [s.overflowX, s.overflowY];
      d.remove();
      return r;
    })()`);
    out.push(['overflow', declarations, x, y].join('\t'));
  }
  writeFileSync(join(data, 'chromium-scroll.txt'), out.join('\n') + '\n');
} finally {
  await browser.close();
}
