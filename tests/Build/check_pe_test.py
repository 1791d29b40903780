#!/usr/bin/env python3
"""scripts/check-pe on small images made byte by byte: the machine type must be the
one asked for, and each imported (or delay-imported) DLL beside the image or one of
Windows'; damaged or cut-short images are refused with a line naming them (not a
crash of the script), and so is a folder without images.

  check_pe_test.py SOURCE_DIR
"""

import os
import struct
import subprocess
import sys
import tempfile

MACHINE = {"x86": 0x014C, "x64": 0x8664, "arm64": 0xAA64}


def image(machine, imports=(), delay=(), pe32=False, signature=b"PE\0\0"):
    b = bytearray(0x600)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x80)
    b[0x80:0x84] = signature
    opt_size = 224 if pe32 else 240
    struct.pack_into("<HH", b, 0x84, MACHINE[machine], 1)
    struct.pack_into("<H", b, 0x84 + 16, opt_size)
    opt = 0x98
    struct.pack_into("<H", b, opt, 0x10B if pe32 else 0x20B)
    dirs = opt + (96 if pe32 else 112)
    sh = opt + opt_size
    b[sh:sh + 8] = b".idata\0\0"
    struct.pack_into("<IIII", b, sh + 8, 0x400, 0x1000, 0x400, 0x200)  # vsize, va, raw size, raw

    def at(rva):
        return 0x200 + rva - 0x1000

    names = 0x1200
    o = 0x1000
    if imports:
        struct.pack_into("<II", b, dirs + 8, o, 20 * (len(imports) + 1))
        for n in imports:
            struct.pack_into("<IIIII", b, at(o), 0, 0, 0, names, 0)
            b[at(names):at(names) + len(n)] = n.encode()
            names += len(n) + 1
            o += 20
        o += 20
    if delay:
        struct.pack_into("<II", b, dirs + 8 * 13, o, 32 * (len(delay) + 1))
        for n in delay:
            struct.pack_into("<8I", b, at(o), 1, names, 0, 0, 0, 0, 0, 0)
            b[at(names):at(names) + len(n)] = n.encode()
            names += len(n) + 1
            o += 32
    return bytes(b)


def patched(data, offset, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


def main():
    check = os.path.join(sys.argv[1], "scripts", "check-pe")
    ok = image("arm64", ["kernel32.dll"])
    cases = [
        # (what, machine asked, image, files beside it, passes)
        ("ARM64 importing Windows' DLLs", "arm64", image("arm64", ["KERNEL32.dll", "msvcrt.dll"]), [], True),
        ("ARM64 image asked to be x64", "x64", image("arm64", ["kernel32.dll"]), [], False),
        ("x64 image asked to be ARM64", "arm64", image("x64", ["kernel32.dll"]), [], False),
        ("32-bit x86 (PE32)", "x86", image("x86", ["user32.dll"], pe32=True), [], True),
        ("a DLL neither shipped nor Windows'", "arm64", image("arm64", ["kernel32.dll", "libstdc++-6.dll"]), [], False),
        ("the same DLL shipped beside it", "arm64", image("arm64", ["libstdc++-6.dll"]), ["libstdc++-6.dll"], True),
        ("an API set of the Universal CRT", "arm64", image("arm64", ["api-ms-win-crt-runtime-l1-1-0.dll"]), [], True),
        ("a delay-loaded DLL neither shipped nor Windows'", "arm64", image("arm64", ["kernel32.dll"], ["foo.dll"]), [], False),
        ("a delay-loaded Windows DLL", "arm64", image("arm64", [], ["uxtheme.dll"]), [], True),
        ("no PE signature", "arm64", image("arm64", signature=b"XX\0\0"), [], False),
        ("no MZ header", "arm64", b"ZM" + ok[2:], [], False),
        ("an optional header of unknown magic", "arm64", patched(ok, 0x98, "<H", 0x30B), [], False),
        ("a DLL name outside every section", "arm64", patched(ok, 0x200 + 12, "<I", 0x9000), [], False),
        ("cut short before the DLL names", "arm64", ok[:0x300], [], False),
        ("cut short in the section table", "arm64", ok[:0x100], [], False),
    ]
    failures = 0
    for what, machine, data, beside, passes in cases:
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "Test.exe")
            with open(path, "wb") as f:
                f.write(data)
            for n in beside:
                open(os.path.join(d, n), "wb").close()
            r = subprocess.run([sys.executable, check, "--machine", machine, path], capture_output=True, text=True)
            # A refusal is a line naming the image, not a crash of the script.
            refused = r.returncode == 1 and f"check-pe: {path}: " in r.stderr and "Traceback" not in r.stderr
            if (r.returncode == 0) if passes else refused:
                continue
            failures += 1
            print(f"{what}: check-pe ended with {r.returncode}, expected it to "
                  f"{'pass' if passes else 'refuse the image'}\n{r.stdout}{r.stderr}", file=sys.stderr)
    # A folder without images is a fault too: nothing was checked.
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run([sys.executable, check, "--machine", "arm64", d], capture_output=True, text=True)
        if r.returncode != 1 or "no image to check" not in r.stderr:
            failures += 1
            print(f"an empty folder: check-pe ended with {r.returncode}\n{r.stdout}{r.stderr}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
