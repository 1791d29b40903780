#!/usr/bin/env python3
"""Writes src/Crypto/ScCast128SBoxes.inc, the eight CAST-128 substitution boxes
(RFC 2144, Appendix A), from the shared reference text of the standard's tables.

    tools/cast128-sboxes.py [REFERENCE] [OUTPUT]

REFERENCE defaults to ../shared/reference/cast128-sboxes.txt beside the checkout,
OUTPUT to src/Crypto/ScCast128SBoxes.inc. The reference holds sections "S1".."S8",
each 256 hexadecimal 32-bit words; anything else is refused.
"""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "..", "shared", "reference", "cast128-sboxes.txt")
out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "src", "Crypto", "ScCast128SBoxes.inc")

boxes = {}
current = None
with open(src, encoding="ascii") as f:
    for line in f:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r"S([1-8])", line)
        if m:
            current = int(m.group(1))
            if current in boxes:
                sys.exit(f"S{current} appears twice")
            boxes[current] = []
            continue
        if current is None:
            sys.exit(f"words before the first table: {line!r}")
        for word in line.split():
            if not re.fullmatch(r"[0-9a-fA-F]{8}", word):
                sys.exit(f"not a 32-bit hexadecimal word: {word!r}")
            boxes[current].append(int(word, 16))

if sorted(boxes) != list(range(1, 9)) or any(len(v) != 256 for v in boxes.values()):
    sys.exit("expected S1..S8 of 256 words each")

with open(out, "w", encoding="ascii", newline="\n") as f:
    f.write("// CAST-128 substitution boxes S1..S8 (RFC 2144, Appendix A).\n")
    f.write("// Written by tools/cast128-sboxes.py from the standard's tables; do not edit.\n")
    f.write("static constexpr uint32_t kCast128S[8][256] = {\n")
    for n in range(1, 9):
        f.write("    {\n")
        words = boxes[n]
        for i in range(0, 256, 6):
            f.write("        " + " ".join(f"0x{w:08x}," for w in words[i:i + 6]) + "\n")
        f.write("    },\n")
    f.write("};\n")
