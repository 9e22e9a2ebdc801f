#!/usr/bin/env python3
"""Prints a digest of every table of a store, row for row, to tell whether two ingests of the same
files wrote the same store: each table's row count and a SHA-256 of its rows in rowid order (the
full-text index's own tables included), and the store's format marks. The time a file was loaded
("loaded_datetime" in a record's metadata) is blanked, since it differs from run to run.

Usage: bench/first_ingest/store_rows.py STORE [STORE2]   (with two stores: "same" or the tables
that differ, exit status 1 when any does)
"""
import hashlib
import re
import sqlite3
import sys

LOADED = re.compile(r'"loaded_datetime":"[^"]*"')


def digest(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    out = {}
    for pragma in ("application_id", "user_version", "page_size", "auto_vacuum"):
        out["pragma " + pragma] = str(db.execute(f"PRAGMA {pragma}").fetchone()[0])
    tables = [r[0] for r in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name")]
    out["schema"] = hashlib.sha256(repr(db.execute(
        "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name").fetchall()).encode()).hexdigest()
    for table in tables:
        rowid = [r[1] for r in db.execute(f'PRAGMA table_info("{table}")') if r[5]]
        order = "rowid" if not db.execute(
            "SELECT 1 FROM sqlite_master WHERE name = ? AND sql LIKE '%WITHOUT ROWID%'", (table,)).fetchone() \
            else ", ".join(f'"{c}"' for c in rowid)
        h = hashlib.sha256()
        n = 0
        for row in db.execute(f'SELECT * FROM "{table}" ORDER BY {order}'):
            h.update(LOADED.sub('"loaded_datetime":""', repr(row)).encode())
            n += 1
        out[table] = f"{n} rows {h.hexdigest()[:16]}"
    db.close()
    return out


def main():
    first = digest(sys.argv[1])
    if len(sys.argv) < 3:
        for k, v in first.items():
            print(f"{k}: {v}")
        return
    second = digest(sys.argv[2])
    differ = [k for k in sorted(set(first) | set(second)) if first.get(k) != second.get(k)]
    for k in sorted(first):
        print(f"{k}: {first[k]}" + ("" if k not in differ else f"  ≠  {second.get(k)}"))
    print("same" if not differ else "differ: " + ", ".join(differ))
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
