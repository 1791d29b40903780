#!/usr/bin/env python3
"""Reads every golden report with an outside parser and checks what it holds.

csv (utf-8-sig), json.loads, xmllint --noout plus ElementTree, html.parser, and for
the plain-text table an independent layout computed here. The expected tables are
stated below, apart from the C++ test that wrote the files."""

import csv
import html.parser
import io
import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ENGLISH = ["Name", "Host", "Grade", "Expires", "Status"]
CASES = {
    "empty": (ENGLISH, []),
    "one-host": (ENGLISH, [["example.com", "example.com", "A", "89 days  15 Mar 2027", "OK"]]),
    "tricky": (ENGLISH, [
        ['Say "hi"', "quotes.example:8443", "B", "12 days  28 Dec 2026", "Expiring Soon"],
        ["Smith, Jones & Co", "commas.example", "A", "89 days  15 Mar 2027", "OK"],
        ["<&>", "angle.example", "F", "Expired 3 days ago", "Expired"],
        ["Grüße 東京 😀", "xn--gre-6ka8i.example", "C", "1 day  18 Dec 2026", "OK"],
        ["007", "10.0.0.7", "-", "-", "Unreachable"],
        ["$FF", "2001:db8::1:993", "A", "365 days  17 Dec 2027", "OK"],
        ["-12.5e3", "numbers.example", "D", "Today", "Chain Error"],
        ["it's a back\\slash\tand tab", "semi;colon.example", "-", "-", "TLS Error"],
        ["18446744073709551616", "big.example", "A", "2 days  19 Dec 2026", "OK"],
    ]),
    "odd-titles": (["Nom d'hôte", "Expires (UTC)", "1st Status", "ns:Grade", "État 状態"],
                   [["a", "b", "c", "d", "e"]]),
}
CAPTION = "Lorimand"
TABLE_ID = "certificates"
BOM = b"\xef\xbb\xbf"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def line_ends(name, data):
    # Every line break is CR LF.
    check(data.count(b"\n") == data.count(b"\r\n") and data.count(b"\r") == data.count(b"\r\n"),
          f"{name}: a line end other than CR LF")


def check_csv(name, titles, rows, data):
    check(data.startswith(BOM), f"{name}: no byte-order mark")
    text = data.decode("utf-8-sig")
    got = list(csv.reader(io.StringIO(text, newline="")))
    want = [[CAPTION], titles] + rows + [[]]
    check(got == want, f"{name}: csv reads {got!r}, expected {want!r}")


def check_json(name, titles, rows, data):
    check(not data.startswith(BOM), f"{name}: byte-order mark")
    doc = json.loads(data.decode("utf-8"))
    keys = [t.lower().replace(" ", "-") for t in titles]
    want = {"tables": [{"id": TABLE_ID, "caption": CAPTION,
                        "records": [dict(zip(keys, r)) for r in rows]}]}
    check(doc == want, f"{name}: json holds {doc!r}, expected {want!r}")
    for rec in doc["tables"][0]["records"]:
        check(all(isinstance(v, str) for v in rec.values()), f"{name}: a value is not a string")


def check_xml(name, titles, rows, path, data):
    check(not data.startswith(BOM), f"{name}: byte-order mark")
    r = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    check(r.returncode == 0, f"{name}: xmllint: {r.stderr.strip()}")
    root = ET.fromstring(data)
    check(root.tag == "root", f"{name}: root element {root.tag}")
    table = root.find("table")
    check(table is not None and table.get("id") == TABLE_ID, f"{name}: table id")
    check(table.findtext("caption") == CAPTION, f"{name}: caption")
    got = [[(child.text or "") for child in rec] for rec in table.find("records").findall("record")]
    check(got == rows, f"{name}: xml records {got!r}, expected {rows!r}")
    for rec in table.find("records"):
        check(len(rec) == len(titles), f"{name}: record width")


class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell, self.caption, self.title, self.table_ids = [], None, None, None, []
        self.current = None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th", "caption", "title"):
            self.current = tag
            self.cell = ""
        elif tag == "table":
            self.table_ids.append(dict(attrs).get("id"))

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1].append(self.cell)
        elif tag == "caption":
            self.caption = self.cell
        elif tag == "title":
            self.title = self.cell
        if tag == self.current:
            self.current = None

    def handle_data(self, data):
        if self.current:
            self.cell += data


def check_html(name, titles, rows, data):
    check(not data.startswith(BOM), f"{name}: byte-order mark")
    p = Cells()
    p.feed(data.decode("utf-8"))
    p.close()
    check(p.title == CAPTION and p.caption == CAPTION, f"{name}: title or caption")
    check(p.table_ids == [TABLE_ID], f"{name}: table ids {p.table_ids}")
    want = [titles] + rows
    check(p.rows == want, f"{name}: html rows {p.rows!r}, expected {want!r}")


def check_txt(name, titles, rows, data):
    check(data.startswith(BOM), f"{name}: no byte-order mark")
    cols = list(zip(*([titles] + rows)))
    widths = [max(len(v) for v in col) for col in cols]  # len counts code points

    def line(cells):
        return "".join((" " if i else "") + c.rjust(widths[i]) for i, c in enumerate(cells))

    want = CAPTION + "\r\n" + line(titles) + "\r\n" + " ".join("=" * w for w in widths) + "\r\n"
    want += "".join(line(r) + "\r\n" for r in rows)
    got = data.decode("utf-8-sig")
    check(got == want, f"{name}: text reads {got!r}, expected {want!r}")


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "golden"
    for case, (titles, rows) in CASES.items():
        for ext, fn in (("csv", check_csv), ("json", check_json), ("htm", check_html), ("txt", check_txt)):
            path = folder / f"{case}.{ext}"
            data = path.read_bytes()
            line_ends(path.name, data)
            fn(path.name, titles, rows, data)
        path = folder / f"{case}.xml"
        data = path.read_bytes()
        line_ends(path.name, data)
        check_xml(path.name, titles, rows, path, data)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"all {len(CASES) * 5} golden reports read as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
