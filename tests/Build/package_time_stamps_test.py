#!/usr/bin/env python3
"""scripts/package's clearing of the link time stamps, on a small image made byte by
byte: the file header's and every debug directory entry's time stamp become zero and
no other byte changes; an image whose debug directory lies in no section is refused.

  package_time_stamps_test.py SOURCE_DIR
"""

import importlib.machinery
import importlib.util
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pe_test import image  # noqa: E402


def load_script(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def stamped(machine, pe32, debug_rva=0x1300, entries=2):
    """An image with a link time in its file header and a debug directory of `entries`
    entries (28 bytes each, the time stamp at +4) at debug_rva."""
    b = bytearray(image(machine, ["kernel32.dll"], pe32=pe32))
    struct.pack_into("<I", b, 0x80 + 8, 0x5F5E1000)
    dirs = 0x98 + (96 if pe32 else 112)
    struct.pack_into("<II", b, dirs + 8 * 6, debug_rva, 28 * entries)
    if 0x1000 <= debug_rva < 0x1400:
        for i in range(entries):
            o = 0x200 + debug_rva - 0x1000 + 28 * i
            struct.pack_into("<IIHHI", b, o, 0, 0x5F5E1000 + i, 0, 0, 2)
            struct.pack_into("<III", b, o + 16, 0x40, 0x1380, 0x580)
    return bytes(b)


def main():
    package = load_script(os.path.join(sys.argv[1], "scripts", "package"), "package")
    failures = []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "Test.exe")
        for machine, pe32 in (("x64", False), ("x86", True), ("arm64", False)):
            before = stamped(machine, pe32)
            with open(path, "wb") as f:
                f.write(before)
            package.clear_time_stamps(path)
            with open(path, "rb") as f:
                after = f.read()
            want = bytearray(before)
            struct.pack_into("<I", want, 0x80 + 8, 0)
            for i in range(2):
                struct.pack_into("<I", want, 0x200 + 0x300 + 28 * i + 4, 0)
            if after != bytes(want):
                changed = [hex(i) for i in range(len(after)) if after[i] != want[i]]
                failures.append(f"{machine}: the bytes after clearing differ at {changed[:8]}")
        # A debug directory outside every section: the image is refused, not left as it is.
        with open(path, "wb") as f:
            f.write(stamped("x64", False, debug_rva=0x9000))
        try:
            package.clear_time_stamps(path)
            failures.append("a debug directory in no section was passed over")
        except Exception as e:  # noqa: BLE001 - any refusal with a message will do
            if "0x9000" not in str(e):
                failures.append(f"a debug directory in no section: {e!r}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
