#!/usr/bin/env python3
"""A test entry under Wine runs in a prefix of its own, of the build's architecture.

  own_prefix_test.py BUILD_ROOT EMULATOR...

Two entries started side by side through the build's emulator (scripts/wine-run, with
"--win32" for the 32-bit x86 build) each write a file on their C: drive: each file
must land in that entry's own prefix (build/test-prefixes/NAME, for 32-bit Wine
build/test-prefixes32/NAME), none in the shared prefix, and each prefix must be one
of the build's architecture.
"""

import os
import shutil
import subprocess
import sys


def main():
    build_root, emulator = sys.argv[1], sys.argv[2:]
    win32 = "--win32" in emulator
    prefixes = os.path.join(build_root, "test-prefixes32" if win32 else "test-prefixes")
    shared = os.path.join(build_root, "wineprefix32" if win32 else "wineprefix")
    names = ["WineRun.OwnPrefix.A", "WineRun.OwnPrefix.B"]
    for name in names:
        shutil.rmtree(os.path.join(prefixes, name), ignore_errors=True)
    shared_probe = os.path.join(shared, "drive_c", "own-prefix-probe.txt")
    if os.path.exists(shared_probe):
        os.remove(shared_probe)
    runs = []
    for name in names:
        env = dict(os.environ, LORIMAND_TEST_PREFIX=name)
        env.pop("LORIMAND_WINEPREFIX", None)
        runs.append(subprocess.Popen(emulator + ["cmd", "/c", f"echo {name}> C:\\own-prefix-probe.txt"], env=env))
    failures = []
    for name, run in zip(names, runs):
        if run.wait(timeout=600) != 0:
            failures.append(f"{name}: the run ended with {run.returncode}")
    for name in names:
        prefix = os.path.join(prefixes, name)
        probe = os.path.join(prefix, "drive_c", "own-prefix-probe.txt")
        if not os.path.isfile(probe):
            failures.append(f"{name}: no {probe}: the run did not use a prefix of its own")
            continue
        with open(probe, encoding="utf-8", errors="replace") as f:
            written = f.read().strip()
        if written != name:
            failures.append(f"{name}: its prefix holds the file of {written!r}")
        with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
            arch = "#arch=win32" in f.read(4096)
        if arch != win32:
            failures.append(f"{name}: its prefix is not one of the build's architecture")
    if os.path.isfile(shared_probe):
        failures.append(f"a run wrote into the shared prefix {shared}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
