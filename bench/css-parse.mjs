// Times the @csstools reference tokenizer and component-value parser in Node on the
// same generated 1 MB style sheet as bench/css_parse.cpp.
//   node bench/css-parse.mjs        (after scripts/setup has installed tools/node_modules)
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../tools/package.json'));
const { tokenize } = require('@csstools/css-tokenizer');
const { parseListOfComponentValues } = require('@csstools/css-parser-algorithms');

function buildSheet() {
  let sheet = '';
  for (let i = 0; sheet.length < 1000000; i++) {
    const hex = (i & 0xffffff).toString(16).padStart(6, '0');
    sheet += `.item-${i} > a:hover, #id${i}::before { color: #${hex}; margin: ${i % 50}px auto 1.5em; ` +
      `background: url(img${i}.png) no-repeat, linear-gradient(to right, rgba(0, 0, 0, 0.5) 0%, #fff 100%); ` +
      `font: italic bold 12px/1.5 "Times New Roman", serif; }\n` +
      `@media (min-width: ${i % 1000}px) { .m${i} { width: calc(100% - ${i % 7}em); content: "\\201C q${i}"; } }\n` +
      `/* comment ${i} */\n`;
  }
  return sheet;
}

function fnv1a(s) {
  let h = 2166136261;
  for (const c of Buffer.from(s, 'utf8')) { h ^= c; h = Math.imul(h, 16777619) >>> 0; }
  return h;
}

const css = buildSheet();
console.log(`bytes ${Buffer.byteLength(css)} fnv ${fnv1a(css)}`);
const time = (fn, runs, warmups = 3) => {
  for (let i = 0; i < warmups; i++) fn();
  const ms = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  ms.sort((a, b) => a - b);
  return ms[Math.floor(ms.length / 2)];
};
console.log(`csstools tokenize: median of 9 runs ${time(() => tokenize({ css }), 9).toFixed(1)} ms`);
// The component-value pass takes far longer on a sheet this size: one run, and the
// same pass on smaller slices of the sheet to show how it grows.
for (const size of [62500, 125000, 250000]) {
  const part = css.slice(0, css.lastIndexOf('\n', size) + 1);
  console.log(`csstools tokenize + component values, ${part.length} bytes: median of 3 runs ${time(() => parseListOfComponentValues(tokenize({ css: part })), 3, 1).toFixed(1)} ms`);
}
console.log(`csstools tokenize + component values, whole sheet: one run ${time(() => parseListOfComponentValues(tokenize({ css })), 1, 0).toFixed(1)} ms`);
