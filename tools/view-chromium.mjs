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
import { inflateSync } from 'node:zlib';
import { openBrowser } from './cdp-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'Velloma', 'data', 'layout');
const W = 800, H = 600;

// PNG (8-bit RGB or RGBA, not interlaced) to rows of [r, g, b].
function decodePng(buf) {
  let pos = 8, width = 0, height = 0, colourType = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unsupported PNG');
      colourType = body[9];
    } else if (type === 'IDAT') idat.push(body);
    pos += 12 + len;
  }
  const bpp = colourType === 6 ? 4 : colourType === 2 ? 3 : 0;
  if (!bpp) throw new Error('unsupported PNG colour type');
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[y * stride + i - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? out[(y - 1) * stride + i - bpp] : 0;
      let v = src[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 255;
    }
  }
  return { width, height, at: (x, y) => [0, 1, 2].map((k) => out[y * stride + x * bpp + k]) };
}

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
    const png = decodePng(Buffer.from(shot.data, 'base64'));
    if (png.width !== W || png.height !== H) throw new Error(`screenshot is ${png.width} x ${png.height}`);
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
