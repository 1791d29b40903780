#!/usr/bin/env python3
"""Writes the seed corpus of the configuration-import fuzz target: databases made
with Python's sqlite3 from the program's own schema statements (read from
src/Core/Core.Storage.cpp), small pages so the fuzzer's mutations reach the rows,
plus a few tampered ones, and files with the logs SQLite keeps beside them (each
log appended with the trailer the target reads: "LOG", W or J, 4-byte length).
Run from the repository root."""
import os
import re
import sqlite3
import sys
import tempfile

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


def make(name, page_size=512, hosts=3, history=2, settings=True, extra=(), wal=False, folder=out):
    path = os.path.join(folder, name)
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


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_logs(name, database, logs):
    data = database
    for kind, log in logs:
        data += log + b"LOG" + kind + len(log).to_bytes(4, "big")
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


with tempfile.TemporaryDirectory() as work:
    # Committed changes that are in the write-ahead log only (read while the
    # connection that wrote them is open, before any checkpoint).
    make("wal.db", folder=work)
    wal_path = os.path.join(work, "wal.db")
    db = sqlite3.connect(wal_path, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA wal_autocheckpoint = 0")
    db.execute("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (9, 'w.example', 993, 3)")
    db.execute("UPDATE SETTING SET VALUE = '23456' WHERE NAME = 'TIMEOUT'")
    wal_file, wal_log = read(wal_path), read(wal_path + "-wal")
    db.close()
    with_logs("wal-committed", wal_file, [(b"W", wal_log)])
    # The same log beside a file that is not in write-ahead mode.
    make("plain.db", folder=work)
    with_logs("wal-beside-a-plain-file", read(os.path.join(work, "plain.db")), [(b"W", wal_log)])
    # A transaction that never finished, some of its pages in the file already.
    hot_path = os.path.join(work, "plain.db")
    db = sqlite3.connect(hot_path, isolation_level=None)
    db.execute("PRAGMA cache_size = 1")
    db.execute("BEGIN")
    db.execute("UPDATE HOST SET ADDRESS = 'unfinished.example'")
    db.execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 40) "
               "INSERT INTO SETTING SELECT 'S' || x, hex(randomblob(100)) FROM n")
    hot_file, hot_journal = read(hot_path), read(hot_path + "-journal")
    db.execute("ROLLBACK")
    db.close()
    with_logs("hot-journal", hot_file, [(b"J", hot_journal)])
print("seeds written to", out, file=sys.stderr)
