// Times the pinned reference parser (parse5, scripting off) on the page that
// bench_HtmlParserBench writes, for comparison with BM_ParseHtmlDocument:
//   node bench/html-parse-bench.mjs build/bench/bench/html-bench-page.html
import { readFileSync } from 'node:fs';

const { parse } = await import(new URL('../tools/node_modules/parse5/dist/index.js', import.meta.url));
const path = process.argv[2] ?? 'html-bench-page.html';
const page = readFileSync(path, 'utf8');
const opts = { scriptingEnabled: false };
for (let i = 0; i < 5; i++) parse(page, opts); // warm-up
const times = [];
const end = Date.now() + 5000;
while (Date.now() < end || times.length < 10) {
  const t0 = process.hrtime.bigint();
  parse(page, opts);
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`parse5 ${path}: ${(Buffer.byteLength(page) / 1e6).toFixed(2)} MB, ${times.length} runs, ` +
            `median ${median.toFixed(2)} ms, best ${times[0].toFixed(2)} ms, ` +
            `${(Buffer.byteLength(page) / 1e6 / (median / 1000)).toFixed(1)} MB/s`);
