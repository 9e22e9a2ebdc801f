#!/usr/bin/env python3
"""A store of about a million chunks, and what one more file, a deep page and a vector question
cost there beside a fresh store.

Writes (once, into --dir, reused by the next run) a folder of FILES generated prose files of about
71 KB (about 50 chunks each: 20,000 files give about a million chunks) and one text file of about
71 MB (about 50,000 chunks), ingests the folder into a store with `vodoziv ingest FOLDER --jobs J`,
and then, ROUNDS times each, in turn:
  - ingest: the big file ingested with `vodoziv ingest FILE --jobs 1` into a copy of the
    million-chunk store and into a new store: wall seconds, CPU seconds and the host's peak
    resident size (the copy is made, and synced to the disk, before the clock starts);
  - pages: `FulltextDBIndexer.get_file_chunks` of the big file on one indexer (so one store
    object) at pages 0, 1000, 2000 and the last, from Python, each page asked ROUNDS times in turn
    with the others (the median), after one walk of the pages asked in that order;
Printed: the medians and the ratios of the big store to the fresh one.

Usage: bench/big_store/big_store.py [--build DIR | --vodoziv HOST] [--files 20000] [--jobs N] [--rounds 3]
                                    [--dir DIR] [--parts ingest,pages]
The prose comes from the corpus words as in bench/first_ingest (the same generator). Pin the
process with taskset on a shared machine; the load average is printed.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "first_ingest"))
from first_ingest import Prose, run_child  # noqa: E402

FILE_BYTES = 71_000
BIG_FILE_BYTES = 71_000_000
PARAGRAPHS = 40_000


def paragraphs(seed):
    prose = Prose(seed)
    return [prose.paragraph() for _ in range(PARAGRAPHS)]


def write_text(path, pool, rng, size, title):
    parts, total = [title], len(title)
    while total < size:
        p = pool[rng.randrange(len(pool))]
        parts.append(p)
        total += len(p) + 2
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")


def make_inputs(work, files):
    """The folder of `files` files and the big file, made once (a marker file says so)."""
    folder = os.path.join(work, "folder-%d" % files)
    big = os.path.join(work, "big.txt")
    done = os.path.join(work, ".complete-%d" % files)
    if os.path.exists(done):
        return folder, big
    shutil.rmtree(folder, ignore_errors=True)
    pool = paragraphs(20000)
    rng = random.Random(files)
    for i in range(files):
        sub = os.path.join(folder, "%03d" % (i // 1000))
        os.makedirs(sub, exist_ok=True)
        write_text(os.path.join(sub, "doc%06d.txt" % i), pool, rng, FILE_BYTES, "Document %d of the folder." % i)
    write_text(big, pool, random.Random(71), BIG_FILE_BYTES, "One big document.")
    open(done, "w").close()
    return folder, big


def chunks_in(store):
    import sqlite3
    db = sqlite3.connect(store)
    try:
        return db.execute("SELECT count(*) FROM chunks").fetchone()[0]
    finally:
        db.close()


def host_file_id(path):
    """The id the host gives the file at `path`."""
    import hashlib
    return "file_" + hashlib.sha256(os.fsencode(os.path.realpath(path))).hexdigest()[:16]


def remove_store(path):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def time_ingest(vodoziv, big, base, work, rounds):
    """Big file into a copy of `base` and into a new store, in turn."""
    rows = {"big": [], "fresh": []}
    for _ in range(rounds):
        for kind in ("big", "fresh"):
            store = os.path.join(work, "ingest-%s.db" % kind)
            remove_store(store)
            if kind == "big":
                shutil.copyfile(base, store)
                # On the disk before the clock starts: the ingest's first sync would write the copy.
                fd = os.open(store, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
            rows[kind].append(run_child([vodoziv, "ingest", big, "--store", store, "--jobs", "1"]))
            remove_store(store)
    return rows


def page_child(store, file_id, pages, rounds):
    """Runs in a child: the pages of one file on one indexer, timed."""
    sys.path.insert(0, os.environ["QAVO_PYTHONPATH"])
    from qavo_vodoziv.indexer import FulltextDBIndexer
    indexer = FulltextDBIndexer()
    kw = dict(db_engine="sqlite", db_config={"db_path": store})
    last = indexer.get_file_chunks(file_id, page=0, size=20, **kw)["pagination"]["total_pages"] - 1
    asked = [p if p >= 0 else last for p in pages]
    for p in asked:  # one walk first
        indexer.get_file_chunks(file_id, page=p, size=20, **kw)
    times = {p: [] for p in asked}
    firsts = {}
    for _ in range(rounds):
        for p in asked:
            t = time.perf_counter()
            answer = indexer.get_file_chunks(file_id, page=p, size=20, **kw)
            times[p].append(time.perf_counter() - t)
            firsts.setdefault(p, answer["chunks"][0]["metadata"]["order"] if answer["chunks"] else None)
    for p in asked:
        print("%d %.4f %s" % (p, statistics.median(times[p]), firsts[p]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--vodoziv", help="the host to time (default: the one under --build)")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--dir")
    ap.add_argument("--parts", default="ingest,pages")
    ap.add_argument("--page-child", nargs=2, help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.page_child:
        page_child(a.page_child[0], a.page_child[1], [0, 1000, 2000, -1], a.rounds)
        return
    build = os.path.abspath(a.build)
    vodoziv = a.vodoziv or os.path.join(build, "tools", "vodoziv", "vodoziv")
    work = os.path.abspath(a.dir or tempfile.mkdtemp(prefix="big_store."))
    os.makedirs(work, exist_ok=True)
    print("load average %.1f %.1f %.1f" % os.getloadavg(), flush=True)
    folder, big = make_inputs(work, a.files)
    base = os.path.join(work, "store-%d.db" % a.files)
    if not os.path.exists(base):
        wall, cpu, rss = run_child([vodoziv, "ingest", folder, "--store", base, "--jobs", str(a.jobs)])
        print("built the store: %d chunks from %d files in %.1f s (%.1f CPU s, %.0f MB peak)" %
              (chunks_in(base), a.files, wall, cpu, rss), flush=True)
    print("the store: %d chunks, %.0f MB" % (chunks_in(base), os.path.getsize(base) / 1e6), flush=True)
    parts = a.parts.split(",")
    if "ingest" in parts:
        rows = time_ingest(vodoziv, big, base, work, a.rounds)
        med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in rows.items()}
        for k in ("fresh", "big"):
            print("%-5s store: the big file in %.2f s (%.2f CPU s), %.0f MB peak" % (k, *med[k]), flush=True)
        print("big over fresh: %.2fx the time, %.2fx the peak" %
              (med["big"][0] / med["fresh"][0], med["big"][2] / med["fresh"][2]), flush=True)
    if "pages" in parts:
        store = os.path.join(work, "pages.db")
        remove_store(store)
        shutil.copyfile(base, store)
        subprocess.run([vodoziv, "ingest", big, "--store", store, "--jobs", "1"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, QAVO_PYTHONPATH=os.path.join(build, "python"))
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--page-child", store, host_file_id(big),
                              "--rounds", str(a.rounds)], check=True, capture_output=True, text=True, env=env).stdout
        for line in out.strip().splitlines():
            page, seconds, first = line.split()
            print("page %5s: %.1f ms (first chunk's order %s)" % (page, float(seconds) * 1000, first), flush=True)
        remove_store(store)


if __name__ == "__main__":
    main()
