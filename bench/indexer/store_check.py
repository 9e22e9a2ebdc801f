#!/usr/bin/env python3
"""What the store's damage check costs an ingest into a large store, and what a search costs.

Builds a store of about SIZE_GB (default 1) from the corpus (one ingest, then its records copied
under new ids, which the full-text index takes in as well), then times, each RUNS times, the
ingest of one small note into it (the check reads the whole store once per process) and a
search of it. Prints the median wall and CPU seconds of each.

Usage: bench/indexer/store_check.py [build folder] [SIZE_GB] [RUNS]
"""
import os
import resource
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
size_gb = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
vodoziv = os.path.join(build, "tools", "vodoziv", "vodoziv")
corpus = os.environ.get("QAVO_CORPUS_DIR", os.path.join(os.path.dirname(root), "shared", "corpus"))


def timed(args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{args[1]} failed: {done.stderr}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


with tempfile.TemporaryDirectory() as work:
    store = os.path.join(work, "big.db")
    subprocess.run([vodoziv, "ingest", corpus, "--store", store, "--jobs", "3"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = os.path.getsize(store)
    copies = max(0, int(size_gb * 2**30 / base) - 1)
    db = sqlite3.connect(store)
    db.execute("BEGIN")
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
               "INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) "
               "SELECT c.id || '#' || n.i, c.content, c.metadata, c.vector, c.file_id || '#' || n.i, "
               "c.chunk_id || '#' || n.i, c.ord FROM chunks AS c, n", (copies,))
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    note = os.path.join(work, "note.txt")
    with open(note, "w") as f:
        f.write("A new note about hailstones on the roof.\n")
    print(f"store: {os.path.getsize(store) / 2**30:.2f} GiB")
    for name, args in (("ingest of one note", [vodoziv, "ingest", note, "--store", store]),
                       ("search", [vodoziv, "search", store, "izin", "pemegang"])):
        timed(args)  # warm-up
        figures = [timed(args) for _ in range(runs)]
        print(f"{name}: median wall {statistics.median(w for w, _ in figures):.3f} s, "
              f"median CPU {statistics.median(c for _, c in figures):.3f} s ({runs} runs)")
