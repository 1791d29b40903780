#!/usr/bin/env python3
"""Writes NAME.tree beside every tests/Velloma/data/xml/NAME.xml: the document read by
Python's xml.dom.minidom (expat, which also expands the entities of an internal
subset), dumped in the form the engine's XML reader test prints:

    <name>              an element, its local name; children indented by two spaces
      @name=value       its attributes in document order, prefix removed
      "text"            a text (adjacent texts and CDATA merged; blank ones dropped)

Strings are written with \\\\, \\", \\n, \\r, \\t and \\u00XX for other control
characters; everything else is written as UTF-8.
    python3 tools/xml-trees.py
"""
import pathlib
import xml.dom.minidom as minidom

DATA = pathlib.Path(__file__).resolve().parent.parent / "tests" / "Velloma" / "data" / "xml"


def quote(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def local(name):
    return name.split(":", 1)[1] if ":" in name else name


def dump(element, depth, lines):
    pad = "  " * depth
    lines.append(pad + "<" + local(element.tagName) + ">")
    for i in range(element.attributes.length):
        attr = element.attributes.item(i)
        lines.append(pad + "  @" + local(attr.name) + "=" + quote(attr.value))
    pending = []

    def flush():
        text = "".join(pending)
        pending.clear()
        if any(ord(c) >= 33 for c in text):
            lines.append(pad + "  " + quote(text))

    for child in element.childNodes:
        if child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE):
            pending.append(child.data)
        elif child.nodeType == child.ELEMENT_NODE:
            flush()
            dump(child, depth + 1, lines)
    flush()


def main():
    for path in sorted(DATA.glob("*.xml")):
        document = minidom.parse(str(path))
        lines = []
        dump(document.documentElement, 0, lines)
        path.with_suffix(".tree").write_text("\n".join(lines) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
