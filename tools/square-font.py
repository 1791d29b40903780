#!/usr/bin/python3
"""Writes a test font whose every glyph is a filled square of the em.

Layout tests measure text with it on both sides: in headless Chromium (installed
through @font-face) and in the native test container, which uses the same metrics.
Units per em 1000, ascent 800, descent 200, no line gap; every printable code point
of Latin-1 (and U+00A0) maps to the square, including the space, so that a space
is as wide as any other character. Further code points (hexadecimal, after the
file name) map to the square too.

The output is the same file on every run: the font's creation and modification
times are fixed (SOURCE_DATE_EPOCH, in seconds since 1970, when set; else 1 January
2026), not the time of the run.

Usage: /usr/bin/python3 tools/square-font.py OUT.ttf [HEX ...]  (Debian's python3-fonttools)
"""

import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


# Seconds from the TrueType epoch (1904-01-01) to the Unix one (1970-01-01).
EPOCH_DIFF = 2082844800
# 2026-01-01T00:00:00Z in seconds since 1970.
DEFAULT_STAMP = 1767225600


def font_timestamp():
    """The head table's created and modified time, in seconds since 1904."""
    stamp = os.environ.get("SOURCE_DATE_EPOCH", "")
    unix = int(stamp) if stamp.isdigit() else DEFAULT_STAMP
    return unix + EPOCH_DIFF


def square():
    pen = TTGlyphPen(None)
    pen.moveTo((0, -200))
    pen.lineTo((0, 800))
    pen.lineTo((1000, 800))
    pen.lineTo((1000, -200))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def build(path, extra=()):
    fb = FontBuilder(1000, isTTF=True)
    stamp = font_timestamp()
    fb.updateHead(created=stamp, modified=stamp)
    names = [".notdef", "square", "space"]
    fb.setupGlyphOrder(names)
    cmap = {cp: "square" for cp in list(range(0x21, 0x7F)) + list(range(0xA1, 0x100))}
    cmap[0x20] = "space"
    cmap[0xA0] = "space"
    for cp in extra:
        cmap[cp] = "square"
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({".notdef": square(), "square": square(), "space": empty()})
    fb.setupHorizontalMetrics({n: (1000, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200, lineGap=0)
    fb.setupNameTable({"familyName": "LayoutSquare", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, sTypoLineGap=0, usWinAscent=800, usWinDescent=200,
                sxHeight=800, sCapHeight=800, fsSelection=0x40 | 0x80)
    fb.setupPost()
    # Saving would stamp the modification time with the clock.
    fb.font.recalcTimestamp = False
    fb.save(path)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build(sys.argv[1], [int(cp, 16) for cp in sys.argv[2:]])
