#!/usr/bin/env python3
"""Writes the seed corpus of the configuration-import fuzz target: databases made
with Python's sqlite3 from the program's own schema statements (read from
src/Core/Core.Storage.cpp), small pages so the fuzzer's mutations reach the rows,
plus a few tampered ones. Run from the repository root."""
import os
import re
import sqlite3
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
source = open(os.path.join(root, "src", "Core", "Core.Storage.cpp"), encoding="utf-8").read()
block = source[source.index("LorimandSchemaStatements[6] = {"):]
block = block[:block.index("};")]
statements = [""]
# Adjacent literals form one statement; a comma between them ends it.
for literal, comma in re.findall(r'"((?:[^"\\]|\\.)*)"|(,)', block[block.index("{") + 1:]):
    if comma:
        statements.append("")
    else:
        statements[-1] += literal.replace('\\"', '"')
statements = [s for s in statements if s]
assert len(statements) == 6, statements

out = os.path.join(root, "fuzz", "config_import")
os.makedirs(out, exist_ok=True)


def make(name, page_size=512, hosts=3, history=2, settings=True, extra=(), wal=False):
    path = os.path.join(out, name)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA page_size = {page_size}")
    for s in statements:
        db.execute(s)
    for i in range(1, hosts + 1):
        db.execute("INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT) "
                   "VALUES (?, ?, ?, ?, ?, ?, '2026-12-01 10:00:00')",
                   (i, f"host{i}.example", "Host %d" % i if i % 2 else None, 443 if i % 3 else 8443, i % 2, i - 1))
    for i in range(1, min(history, hosts) + 1):
        db.execute("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, "
                   "ISSUER, SERIAL_NUMBER, NOT_BEFORE, NOT_AFTER, SANS, FINGERPRINT, KEY_ALGORITHM, KEY_SIZE, "
                   "SIGNATURE_ALGORITHM, IS_SELF_SIGNED, TLS_VERSION, CIPHER_SUITE) VALUES (?, '2026-12-01 10:00:00', "
                   "'2026-12-16 10:00:00', 16, 0, 'A', ?, 'CN=Issuer', '01', '2026-01-01 00:00:00', "
                   "'2027-01-01 00:00:00', ?, 'ab:cd', 'RSA', 2048, 'sha256RSA', 0, 'TLS 1.3', 'AES_128_GCM_SHA256')",
                   (i, f"host{i}.example", f"host{i}.example,www.host{i}.example"))
    if settings:
        db.executemany("INSERT INTO SETTING (NAME, VALUE) VALUES (?, ?)",
                       [("TIMEOUT", "30000"), ("CHECK_INTERVAL", "86400000"), ("COLOR_SCHEME", "Sunset"),
                        ("ALERT_ON_RECOVERY", "1")])
    for sql in extra:
        db.execute(sql)
    db.commit()
    if wal:
        db.execute("PRAGMA journal_mode = WAL")
    db.execute("VACUUM")
    db.close()


make("schema-only", hosts=0, history=0, settings=False)
make("three-hosts")
make("three-hosts-page-4096", page_size=4096)
make("write-ahead-log", wal=True)
make("many-hosts", hosts=60, history=10)
make("trigger", extra=["CREATE TRIGGER WIPE AFTER INSERT ON HOST BEGIN DELETE FROM HOST; END"])
make("port-out-of-range", extra=["UPDATE HOST SET PORT = 99999 WHERE ID = 2"])
make("huge-id", extra=["INSERT INTO HOST (ID, ADDRESS, PORT) VALUES (1099511627776, 'big.example', 443)"])
make("setting-timeout-below-clamp", extra=["UPDATE SETTING SET VALUE = '1' WHERE NAME = 'TIMEOUT'"])
print("seeds written to", out, file=sys.stderr)
