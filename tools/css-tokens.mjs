// Dumps what the pinned @csstools reference tokenizer and parser make of CSS files,
// for the native tests to compare with the engine's tokenizer and parser.
//
//   node tools/css-tokens.mjs FILE...
//
// Per file, in lines of space-separated fields (texts as hexadecimal UTF-8, "=" for
// an empty text, "-" for none):
//   F <file name>
//   T <token type> <source text> <value> <number> <number type>   (comments left out)
//   C <component values>                       (the serialised component-value tree)
//   R <at-rule name or -> <prelude> <block>    (rules of a .css file)
//   D <rule index> <name> <value> <important>  (declarations of each rule's block;
//                                               rule index -1 for a .decl file)
// The input goes through CSS input preprocessing first (CR LF, CR, FF to LF; NUL to
// U+FFFD) so that token source texts compare as they are.
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { tokenize } from '@csstools/css-tokenizer';
import {
  parseListOfComponentValues, isFunctionNode, isSimpleBlockNode, isTokenNode,
  isWhitespaceNode, isCommentNode,
} from '@csstools/css-parser-algorithms';

const hex = (s) => Buffer.from(String(s), 'utf8').toString('hex');
const field = (s) => (s === undefined || s === null ? '-' : (s === '' ? '=' : hex(s)));

function preprocess(text) {
  return text.replace(/\r\n|\r|\f/g, '\n').replace(/\0/g, '\uFFFD');
}

function serialise(nodes) {
  const parts = [];
  for (const n of nodes) {
    if (isCommentNode(n)) continue;
    if (isWhitespaceNode(n)) {
      if (parts[parts.length - 1] !== 'ws') parts.push('ws');
    } else if (isFunctionNode(n)) {
      parts.push(`F'${n.name[4].value}'(${serialise(n.value)})`);
    } else if (isSimpleBlockNode(n)) {
      parts.push(`B${n.startToken[1]}(${serialise(n.value)})`);
    } else if (isTokenNode(n)) {
      parts.push(`${n.value[0]}'${n.value[1]}'`);
    }
  }
  return parts.join(' ');
}

const isWs = (n) => isWhitespaceNode(n) || isCommentNode(n);
const tokenType = (n) => (isTokenNode(n) ? n.value[0] : '');
const isCurly = (n) => isSimpleBlockNode(n) && n.startToken[0] === '{-token';

// Consume a list of rules (CSS Syntax Level 3) over component values.
function rules(nodes, topLevel) {
  const out = [];
  let i = 0;
  while (i < nodes.length) {
    const n = nodes[i];
    if (isWs(n)) { i++; continue; }
    const t = tokenType(n);
    if (topLevel && (t === 'CDO-token' || t === 'CDC-token')) { i++; continue; }
    if (t === 'at-keyword-token') {
      const rule = { name: n.value[4].value, prelude: [], block: null };
      i++;
      while (i < nodes.length) {
        const m = nodes[i];
        if (tokenType(m) === 'semicolon-token') { i++; break; }
        if (isCurly(m)) { rule.block = m; i++; break; }
        rule.prelude.push(m);
        i++;
      }
      out.push(rule);
      continue;
    }
    const rule = { name: null, prelude: [], block: null };
    while (i < nodes.length && !isCurly(nodes[i])) rule.prelude.push(nodes[i++]);
    if (i < nodes.length) { rule.block = nodes[i++]; out.push(rule); }
  }
  return out;
}

function trimWs(list) {
  let a = 0, b = list.length;
  while (a < b && isWs(list[a])) a++;
  while (b > a && isWs(list[b - 1])) b--;
  return list.slice(a, b);
}

// Consume a list of declarations (CSS Syntax Level 3) over component values.
function declarations(nodes) {
  const out = [];
  let i = 0;
  const skipToSemicolon = () => { while (i < nodes.length && tokenType(nodes[i]) !== 'semicolon-token') i++; };
  while (i < nodes.length) {
    const n = nodes[i];
    const t = tokenType(n);
    if (isWs(n) || t === 'semicolon-token') { i++; continue; }
    if (t === 'at-keyword-token') {  // an at-rule: up to ';' or its {} block
      i++;
      while (i < nodes.length && tokenType(nodes[i]) !== 'semicolon-token' && !isCurly(nodes[i])) i++;
      i++;
      continue;
    }
    if (t !== 'ident-token') { skipToSemicolon(); continue; }
    const start = i;
    skipToSemicolon();
    const decl = nodes.slice(start, i);
    let j = 1;
    while (j < decl.length && isWs(decl[j])) j++;
    if (j >= decl.length || tokenType(decl[j]) !== 'colon-token') continue;
    let value = trimWs(decl.slice(j + 1));
    let important = 0;
    const nonWs = value.map((v, k) => k).filter((k) => !isWs(value[k]));
    if (nonWs.length >= 2) {
      const last = value[nonWs[nonWs.length - 1]], before = value[nonWs[nonWs.length - 2]];
      if (tokenType(last) === 'ident-token' && last.value[4].value.toLowerCase() === 'important' &&
          tokenType(before) === 'delim-token' && before.value[4].value === '!') {
        value = trimWs(value.slice(0, nonWs[nonWs.length - 2]));
        important = 1;
      }
    }
    out.push({ name: decl[0].value[4].value, value, important });
  }
  return out;
}

function tokenLine(t) {
  const [type, repr, , , data] = t;
  let value = null, number = null, numberType = null;
  if (data && typeof data === 'object') {
    if (type === 'dimension-token') value = data.unit; else if ('value' in data && typeof data.value === 'string') value = data.value;
    if (typeof data.value === 'number') number = String(data.value);
    if (type === 'hash-token') numberType = data.type;
    else if (data.type) numberType = data.type;
  }
  return `T ${type} ${field(repr)} ${field(value)} ${number ?? '-'} ${numberType ?? '-'}`;
}

for (const file of process.argv.slice(2)) {
  const css = preprocess(readFileSync(file, 'utf8'));
  const lines = [`F ${basename(file)}`];
  const tokens = tokenize({ css });
  for (const t of tokens) {
    if (t[0] === 'comment' || t[0] === 'EOF-token') continue;
    lines.push(tokenLine(t));
  }
  const nodes = parseListOfComponentValues(tokens);
  lines.push(`C ${field(serialise(nodes))}`);
  if (file.endsWith('.decl')) {
    for (const d of declarations(nodes)) lines.push(`D -1 ${field(d.name)} ${field(serialise(d.value))} ${d.important}`);
  } else {
    rules(nodes, true).forEach((r, k) => {
      lines.push(`R ${field(r.name)} ${field(serialise(r.prelude))} ${r.block ? field(serialise(r.block.value)) : '-'}`);
      if (r.block && r.name === null)
        for (const d of declarations(r.block.value)) lines.push(`D ${k} ${field(d.name)} ${field(serialise(d.value))} ${d.important}`);
    });
  }
  process.stdout.write(lines.join('\n') + '\n');
}
