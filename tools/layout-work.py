#!/usr/bin/env python3
"""The work of one layout of the long pages, per row, counted instead of timed.

    python3 tools/layout-work.py [BENCH_DIR]

Runs the cold-cache layout benchmarks (500, 1 500 and 4 500 rows) of
bench_LayoutBench and bench_TableLayoutBench (BENCH_DIR, build/bench/bench when none
is given: `cmake --preset bench && cmake --build --preset bench`) under Valgrind's
callgrind with its cache simulator, counting only the timed layouts (LayOutOnce in
bench/ColdCaches.h), and prints for each page length, per row: instructions, data
reads and writes, and data misses of a simulated 32 MB last-level cache.

Timings on a shared machine depend on what else uses its memory; these counts do
not, so they show whether the work per row stays the same as the page grows.
Needs Debian's valgrind.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ROWS = (500, 1500, 4500)
BENCHMARKS = (
    ("bench_LayoutBench", "BM_LayoutHistoryPageFromColdCaches", "history page"),
    ("bench_TableLayoutBench", "BM_LayoutTableSeparateFromColdCaches", "6-column table"),
)
LAST_LEVEL = "33554432,16,64"  # 32 MB, 16-way, 64-byte lines


def count(binary, name, rows):
    """Events and calls of LayOutOnce for one benchmark and length."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--cache-sim=yes", f"--LL={LAST_LEVEL}",
             "--toggle-collect=*LayOutOnce*", f"--callgrind-out-file={out}", binary,
             f"--benchmark_filter=^{name}/{rows}$", "--benchmark_min_time=0.01"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Names are written once in full ("fn=(7) name") and then by number ("fn=(7)").
        events, totals, calls, names, callee = [], [], 0, {}, ""
        with open(out) as f:
            for line in f:
                if line.startswith("events:"):
                    events = line.split()[1:]
                elif line.startswith("totals:"):
                    totals = [int(v) for v in line.split()[1:]]
                elif m := re.match(r"c?fn=\((\d+)\)(?: (.*))?", line):
                    if m.group(2):
                        names[m.group(1)] = m.group(2).strip()
                    if line.startswith("cfn="):
                        callee = names.get(m.group(1), "")
                elif line.startswith("calls=") and "LayOutOnce" in callee:
                    calls += int(line.split("=")[1].split()[0])
        return dict(zip(events, totals)), calls


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bench_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "build", "bench", "bench")
    if not shutil.which("valgrind"):
        sys.exit("layout-work: valgrind is not installed (Debian: apt-get install valgrind)")
    for binary, _, _ in BENCHMARKS:
        if not os.access(os.path.join(bench_dir, binary), os.X_OK):
            sys.exit(f"layout-work: no {binary} in {bench_dir} "
                     "(cmake --preset bench && cmake --build --preset bench)")
    print("per row, one layout from cold caches (simulated 32 MB last-level cache)")
    print(f"{'page':16} {'rows':>5} {'layouts':>7} {'instructions':>12} {'reads':>8} {'writes':>8} "
          f"{'LL misses':>9}")
    for binary, name, label in BENCHMARKS:
        for rows in ROWS:
            ev, calls = count(os.path.join(bench_dir, binary), name, rows)
            if calls == 0:
                sys.exit(f"layout-work: no layout counted for {name}/{rows}")
            per = lambda k: ev.get(k, 0) / calls / rows
            misses = per("DLmr") + per("DLmw")
            print(f"{label:16} {rows:5} {calls:7} {per('Ir'):12.0f} {per('Dr'):8.0f} {per('Dw'):8.0f} "
                  f"{misses:9.1f}")


if __name__ == "__main__":
    main()
