// Reference answers of headless Chromium for the document tests:
//
//   node tools/document-chromium.mjs
//
// writes into tests/Velloma/data/document/
//   chromium-computed.txt  for every page of pages/ and every element in document
//                          order: the computed values (CSS Typed OM, so "auto" and
//                          percentages stay as they were computed) of the properties
//                          layout and painting read;
//                          lines: page TAB index TAB tag TAB property TAB value
//   chromium-markers.txt   list-marker texts of the numbered list styles for 1..4000
//                          (read from the accessibility tree, suffix removed);
//                          "> style" lines, then: n TAB text
// The window is 800 x 600 at scale 1 (the native test's container says the same).
// Needs Debian's chromium (scripts/setup installs it).
import { readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './cdp-pipe.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = join(here, '..', 'tests', 'Velloma', 'data', 'document');

export const PROPERTIES = [
  'display', 'position', 'float', 'clear', 'visibility', 'overflow-x', 'overflow-y', 'opacity', 'z-index',
  'text-align', 'white-space', 'vertical-align', 'text-indent', 'line-height', 'font-size', 'font-weight',
  'font-style', 'color', 'box-sizing', 'width', 'height', 'min-width', 'min-height', 'max-width', 'max-height',
  'margin-left', 'margin-right', 'margin-top', 'margin-bottom', 'padding-left', 'padding-right', 'padding-top',
  'padding-bottom', 'border-left-width', 'border-top-width', 'border-right-width', 'border-bottom-width',
  'border-left-style', 'border-top-style', 'border-right-style', 'border-bottom-style', 'border-left-color',
  'border-top-color', 'border-right-color', 'border-bottom-color', 'left', 'top', 'right', 'bottom',
  'list-style-type', 'list-style-position', 'border-collapse', 'caption-side', 'border-spacing',
  'flex-direction', 'flex-wrap', 'flex-basis', 'flex-grow', 'flex-shrink', 'order', 'justify-content',
  'align-content', 'align-items', 'align-self', 'row-gap', 'column-gap', 'background-color', 'cursor',
  'text-transform',
];

const STYLES = [
  'decimal', 'decimal-leading-zero', 'lower-roman', 'upper-roman', 'lower-alpha', 'upper-alpha', 'lower-latin',
  'upper-latin', 'lower-greek', 'armenian', 'georgian', 'hebrew', 'cjk-ideographic', 'hiragana', 'katakana',
  'hiragana-iroha', 'katakana-iroha',
];

const browser = await openBrowser();
try {
  const pages = readdirSync(join(data, 'pages')).filter((f) => f.endsWith('.html')).sort();
  const lines = [];
  for (const name of pages) {
    await browser.navigate(pathToFileURL(join(data, 'pages', name)).href);
    const rows = await browser.evaluate(`(() => {
      const props = ${JSON.stringify(PROPERTIES)};
      const out = [];
      Array.from(document.getElementsByTagName('*')).forEach((e, i) => {
        const map = e.computedStyleMap();
        for (const p of props) out.push([i, e.localName, p, map.get(p).toString()]);
      });
      return out;
    })()`);
    for (const [i, tag, p, v] of rows) lines.push([name, i, tag, p, v].join('\t'));
  }
  writeFileSync(join(data, 'chromium-computed.txt'), lines.join('\n') + '\n');

  await browser.page('Accessibility.enable');
  const markers = [];
  for (const style of STYLES) {
    const items = '<li>x'.repeat(4000);
    await browser.navigate('data:text/html,' + encodeURIComponent(`<ol style="list-style-type:${style}">${items}</ol>`));
    const tree = await browser.page('Accessibility.getFullAXTree');
    const texts = tree.nodes.filter((n) => n.role && n.role.value === 'ListMarker').map((n) => n.name.value);
    if (texts.length !== 4000) throw new Error(`${style}: ${texts.length} markers`);
    markers.push('> ' + style);
    texts.forEach((t, i) => markers.push(`${i + 1}\t${t.replace(/(\. |、)$/u, '')}`));
  }
  writeFileSync(join(data, 'chromium-markers.txt'), markers.join('\n') + '\n');
} finally {
  await browser.close();
}
