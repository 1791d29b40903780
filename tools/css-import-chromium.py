#!/usr/bin/env python3
"""Reference answers of headless Chromium for the @import tests.

Reads tests/Velloma/data/css/imports.json (cases: a style element's text and the
files it may import, by path relative to the page) and writes
tests/Velloma/data/css/chromium-imports.json: for every case, the style rules that
end up in the page's style sheets in cascade order, each with its selector text
and whether all the media lists around it (of the imports and @media rules that
brought it) match the window, and the window's inner size.

Usage: python3 tools/css-import-chromium.py [--chromium PATH]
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
DATA = os.path.join(HERE, "..", "tests", "Velloma", "data", "css")

FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--allow-file-access-from-files", "--window-size=800,600",
]

SCRIPT = r"""
window.addEventListener('load', () => {
  const rules = [];
  function walk(list, media) {
    for (const r of list) {
      if (r instanceof CSSImportRule) {
        // A sheet that failed to load (a missing file) has rules nobody may read.
        let inner = null;
        try { inner = r.styleSheet && r.styleSheet.cssRules; } catch (e) { inner = null; }
        if (inner)
          walk(inner, r.media.mediaText ? media.concat([r.media.mediaText]) : media);
      } else if (r instanceof CSSMediaRule) {
        walk(r.cssRules, media.concat([r.media.mediaText]));
      } else if (r instanceof CSSStyleRule) {
        rules.push({ selector: r.selectorText, active: media.every(m => matchMedia(m).matches) });
      }
    }
  }
  walk(document.getElementById('sheet').sheet.cssRules, []);
  document.getElementById('out').textContent =
      JSON.stringify({ width: innerWidth, height: innerHeight, rules });
});
"""


def run_case(chromium, case):
    with tempfile.TemporaryDirectory(prefix="lorimand-chromium-") as tmp:
        for path, text in case["files"].items():
            full = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        page = os.path.join(tmp, "page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><html><head><style id=\"sheet\">%s</style></head>"
                    "<body><pre id=\"out\"></pre><script>%s</script></body></html>"
                    % (case["main"], SCRIPT))
        args = [chromium] + FLAGS + ["--user-data-dir=" + os.path.join(tmp, "profile"),
                                     "--virtual-time-budget=5000", "--dump-dom", "file://" + page]
        proc = subprocess.run(args, capture_output=True, text=True, timeout=120)
        m = re.search(r'<pre id="out">(.*?)</pre>', proc.stdout, re.S)
        if not m or not m.group(1):
            sys.stderr.write(proc.stderr[-2000:])
            raise SystemExit("chromium gave no answer for " + case["name"])
        return json.loads(html.unescape(m.group(1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    args = ap.parse_args()
    with open(os.path.join(DATA, "imports.json"), encoding="utf-8") as f:
        corpus = json.load(f)
    answers = {case["name"]: run_case(args.chromium, case) for case in corpus["cases"]}
    with open(os.path.join(DATA, "chromium-imports.json"), "w", encoding="utf-8") as f:
        json.dump(answers, f, indent=0, ensure_ascii=False, sort_keys=True)
        f.write("\n")
    version = subprocess.run([args.chromium, "--version"], capture_output=True, text=True).stdout.strip()
    print("written with", version)


if __name__ == "__main__":
    main()
