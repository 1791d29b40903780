// Reference trees from the pinned parse5 (scripting off) for the parser's differential
// tests. Reads one JSON object per line, {"html": text, "context": tag or null}, and
// writes one JSON string per line: the tree in the one-line-per-node format of the
// tree-construction suite, led by "#quirks N". DOCTYPE nodes are left out (the
// program's parser keeps only the quirks mode they set).
import { parse, parseFragment, defaultTreeAdapter, html as H } from 'parse5';
import { createInterface } from 'node:readline';

const opts = { scriptingEnabled: false };
const QUIRKS = { 'no-quirks': 0, 'quirks': 1, 'limited-quirks': 2 };
const PREFIX = { [H.NS.XLINK]: 'xlink ', [H.NS.XML]: 'xml ', [H.NS.XMLNS]: 'xmlns ' };

function serialize(root, quirks) {
  const out = [`#quirks ${quirks}`];
  const work = [[root.childNodes, 0, 0]];
  while (work.length) {
    const top = work[work.length - 1];
    const [kids, , depth] = top;
    if (top[1] >= kids.length) { work.pop(); continue; }
    const n = kids[top[1]++];
    const pad = '| ' + '  '.repeat(depth);
    if (n.nodeName === '#text') {
      let text = n.value;
      while (top[1] < kids.length && kids[top[1]].nodeName === '#text') text += kids[top[1]++].value;
      out.push(`${pad}"${text}"`);
    } else if (n.nodeName === '#comment') {
      out.push(`${pad}<!-- ${n.data} -->`);
    } else if (n.nodeName === '#documentType') {
      continue;
    } else if (n.tagName !== undefined) {
      const ns = n.namespaceURI === H.NS.SVG ? 'svg ' : n.namespaceURI === H.NS.MATHML ? 'math ' : '';
      out.push(`${pad}<${ns}${n.tagName}>`);
      const attrs = n.attrs.map(a => [(a.namespace && PREFIX[a.namespace]) ? PREFIX[a.namespace] + a.name : a.name, a.value]);
      attrs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0)));
      for (const [k, v] of attrs) out.push(`${pad}  ${k}="${v}"`);
      if (n.tagName === 'template' && ns === '' && n.content) {
        out.push(`${pad}  content`);
        work.push([n.content.childNodes, 0, depth + 2]);
      } else if (n.childNodes && n.childNodes.length) {
        work.push([n.childNodes, 0, depth + 1]);
      }
    }
  }
  return out.join('\n') + '\n';
}

function tree(item) {
  if (item.context) {
    const ctx = defaultTreeAdapter.createElement(item.context, H.NS.HTML, []);
    return serialize(parseFragment(ctx, item.html, opts), 0);
  }
  const doc = parse(item.html, opts);
  return serialize(doc, QUIRKS[doc.mode] ?? -1);
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
for await (const line of lines) {
  if (!line) continue;
  out.push(JSON.stringify(tree(JSON.parse(line))));
}
process.stdout.write(out.join('\n') + '\n');
