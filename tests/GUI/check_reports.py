#!/usr/bin/env python3
"""Reads the reports the main window saved (tests/GUI, MainWindowEndToEnd) with
Python's own CSV, JSON, XML and HTML readers and checks that each holds the host
table: the five column titles and one record per host of expected-hosts.txt.

  check_reports.py REPORT_FOLDER
"""
import csv
import io
import json
import os
import sys
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

TITLES = ["Name", "Host", "Grade", "Expires", "Status"]


def main():
    d = sys.argv[1]
    hosts = [l for l in open(os.path.join(d, "expected-hosts.txt"), encoding="utf-8").read().splitlines() if l]
    assert hosts, "no hosts expected"
    failures = []

    def check(name, ok, why):
        if not ok:
            failures.append(f"{name}: {why}")

    def raw(name):
        with open(os.path.join(d, name), "rb") as f:
            return f.read()

    # Every line ends with CR LF; CSV and text begin with the byte-order mark, the others do not.
    for name, bom in (("report.csv", True), ("report.txt", True), ("report.htm", False), ("report.xml", False),
                      ("report.json", False)):
        data = raw(name)
        check(name, data.startswith(b"\xef\xbb\xbf") == bom, "byte-order mark")
        check(name, b"\n" not in data.replace(b"\r\n", b""), "a line not ended by CR LF")

    # The table's caption line, then the header and one row per host.
    text = raw("report.csv").decode("utf-8-sig")
    caption, _, table = text.partition("\r\n")
    check("report.csv", caption == "Lorimand", f"caption {caption!r}")
    dialect = csv.Sniffer().sniff(table.splitlines()[0], delimiters=",;\t")
    rows = [r for r in csv.reader(io.StringIO(table, newline=""), dialect) if r]
    check("report.csv", rows[0] == TITLES, f"header {rows[0]}")
    check("report.csv", [r[1] for r in rows[1:]] == hosts, f"hosts {[r[1] for r in rows[1:]]}")

    doc = json.loads(raw("report.json").decode("utf-8"))
    table = doc["tables"][0]
    check("report.json", table["id"] == "certificates", f"id {table['id']}")
    records = table["records"]
    check("report.json", [r["host"] for r in records] == hosts, f"hosts {records}")
    check("report.json", all(sorted(r) == sorted(t.lower() for t in TITLES) for r in records), "keys")

    root = ET.fromstring(raw("report.xml"))
    texts = [t.strip() for t in root.itertext() if t.strip()]
    records = [e for e in root.iter() if e.tag == "record"]
    check("report.xml", len(records) == len(hosts), f"{len(records)} records")
    for h in hosts:
        check("report.xml", h in texts, f"{h} missing")

    class Cells(HTMLParser):
        def __init__(self):
            super().__init__()
            self.cells, self.rows, self.inside = [], 0, False

        def handle_starttag(self, tag, attrs):
            self.inside = tag in ("td", "th")
            self.rows += tag == "tr"

        def handle_data(self, data):
            if self.inside and data.strip():
                self.cells.append(data.strip())

    p = Cells()
    p.feed(raw("report.htm").decode("utf-8"))
    check("report.htm", p.rows == len(hosts) + 1, f"{p.rows} rows")
    for h in hosts + TITLES:
        check("report.htm", h in p.cells, f"{h} missing")

    txt = raw("report.txt").decode("utf-8-sig")
    for h in hosts:
        check("report.txt", h in txt, f"{h} missing")

    for f in failures:
        print(f)
    print(f"{len(hosts)} hosts, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
