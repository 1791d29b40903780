#!/usr/bin/env python3
"""Reference answers of headless Chromium for the selector and media-query tests.

Reads tests/Velloma/data/selectors/corpus.json (documents, selectors, media queries,
viewports) and writes, beside it:
  chromium-selectors.json  for every document and selector: null when Chromium
                           rejects the selector, else the document-order indices
                           (over all elements) of what querySelectorAll answers;
  chromium-media.json      for every viewport: the media features Chromium reports
                           and its matchMedia answer for every query.

The documents are parsed by DOMParser inside the page, so that the script itself is
not part of the tree the selectors see.

Usage: python3 tools/css-selectors-chromium.py [--chromium PATH]
"""

import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "Velloma", "data", "selectors")

FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
]

SELECTOR_SCRIPT = r"""
const corpus = %s;
const out = {};
for (const doc of corpus.documents) {
  const d = new DOMParser().parseFromString(doc.text, 'text/html');
  const all = Array.from(d.getElementsByTagName('*'));
  const index = new Map(all.map((e, i) => [e, i]));
  const results = {};
  for (const s of corpus.selectors) {
    try {
      results[s] = Array.from(d.querySelectorAll(s)).map(e => index.get(e));
    } catch (e) {
      results[s] = null;
    }
  }
  out[doc.name] = { quirks: d.compatMode === 'BackCompat' ? 1 : 0, elements: all.length, results };
}
document.getElementById('out').textContent = JSON.stringify(out);
"""

MEDIA_SCRIPT = r"""
const queries = %s;
function probe(name) {
  for (let n = 0; n <= 64; n++) if (matchMedia('(' + name + ': ' + n + ')').matches) return n;
  return -1;
}
const features = {
  width: innerWidth, height: innerHeight, deviceWidth: screen.width, deviceHeight: screen.height,
  devicePixelRatio: devicePixelRatio, color: probe('color'), colorIndex: probe('color-index'),
  monochrome: probe('monochrome'), screen: matchMedia('screen').matches,
};
const results = {};
for (const q of queries) results[q] = matchMedia(q).matches;
document.getElementById('out').textContent = JSON.stringify({ features, results });
"""


def run_page(chromium, body_script, window=None, scale=None):
    with tempfile.TemporaryDirectory(prefix="lorimand-chromium-") as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><html><body><pre id=\"out\"></pre><script>%s</script></body></html>"
                    % body_script)
        args = [chromium] + FLAGS + ["--user-data-dir=" + os.path.join(tmp, "profile")]
        if window:
            args.append("--window-size=%d,%d" % window)
        if scale:
            args.append("--force-device-scale-factor=%s" % scale)
        args += ["--dump-dom", "file://" + page]
        proc = subprocess.run(args, capture_output=True, text=True, timeout=120)
        m = re.search(r'<pre id="out">(.*?)</pre>', proc.stdout, re.S)
        if not m or not m.group(1):
            sys.stderr.write(proc.stderr[-2000:])
            raise SystemExit("chromium gave no answer")
        return json.loads(html.unescape(m.group(1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    args = ap.parse_args()
    with open(os.path.join(DATA, "corpus.json"), encoding="utf-8") as f:
        corpus = json.load(f)

    docs = []
    for name in corpus["documents"]:
        with open(os.path.join(DATA, name), encoding="utf-8") as f:
            docs.append({"name": name, "text": f.read()})
    payload = json.dumps({"documents": docs, "selectors": corpus["selectors"]}).replace("</", "<\\/")
    selectors = run_page(args.chromium, SELECTOR_SCRIPT % payload)
    with open(os.path.join(DATA, "chromium-selectors.json"), "w", encoding="utf-8") as f:
        json.dump(selectors, f, indent=0, ensure_ascii=False, sort_keys=True)
        f.write("\n")

    media = []
    queries = json.dumps(corpus["mediaQueries"]).replace("</", "<\\/")
    for vp in corpus["viewports"]:
        answer = run_page(args.chromium, MEDIA_SCRIPT % queries, (vp["width"], vp["height"]), vp["scale"])
        answer["viewport"] = vp
        media.append(answer)
    with open(os.path.join(DATA, "chromium-media.json"), "w", encoding="utf-8") as f:
        json.dump(media, f, indent=0, ensure_ascii=False, sort_keys=True)
        f.write("\n")
    version = subprocess.run([args.chromium, "--version"], capture_output=True, text=True).stdout.strip()
    print("written with", version)


if __name__ == "__main__":
    main()
