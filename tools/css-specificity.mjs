// Specificity of every selector of the selector corpus, from the pinned `specificity`
// package, for the selector tests. Writes tests/Velloma/data/selectors/specificity.json:
// for each selector, one [a, b, c] per entry of its list (split at top-level commas),
// or null for an entry the package cannot read.
//   node tools/css-specificity.mjs
import { calculate } from 'specificity';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const data = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'Velloma', 'data', 'selectors');
const corpus = JSON.parse(readFileSync(join(data, 'corpus.json'), 'utf8'));

// Top-level commas: outside brackets, parentheses and quotes.
function splitList(text) {
  const parts = [];
  let depth = 0, quote = null, start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) { parts.push(text.slice(start, i)); start = i + 1; }
  }
  parts.push(text.slice(start));
  return parts.map(p => p.trim());
}

const out = {};
for (const s of corpus.selectors) {
  out[s] = splitList(s).map(entry => {
    try {
      const r = calculate(entry);
      return [r.A, r.B, r.C];
    } catch {
      return null;
    }
  });
}
writeFileSync(join(data, 'specificity.json'), JSON.stringify(out, null, 0).replace(/\],"/g, '],\n"') + '\n');
