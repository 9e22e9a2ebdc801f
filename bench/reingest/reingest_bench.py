#!/usr/bin/env python3
"""What a folder ingested again costs against its first ingest, and a file written again against
its first write.

For each size (chunks; a generated text file of 48 KB gives about 34), a folder of generated
prose is made, then:
  - host: `vodoziv ingest` of the folder into a new store, then ROUNDS times again into the same
    store (the same files, so nothing in the store changes): wall and CPU seconds, the process's
    peak resident memory, and the store's size after each run;
  - writes: the chunks the host stored, written file by file through the full-text indexer in one
    process (the old chunks of the file deleted and the new ones written in one transaction, as
    the host does): each file first into a new store, then again with the same texts, then again
    with the texts of other chunks (a file whose every chunk was edited). Median, 95th percentile
    and total seconds of each file's write, and the ratios to the first write.

Usage: bench/reingest/reingest_bench.py [build folder] [--chunks 10000,100000] [--rounds 5]
                                         [--dir DIR] [--jobs N]
The folders and stores are made in DIR (a temporary folder when none is given, removed after).
"""
import argparse
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(root, "build"))
parser.add_argument("--chunks", default="10000,100000")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--dir")
parser.add_argument("--jobs", type=int)
parser.add_argument("--writes-only", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()
build = os.path.abspath(args.build)
vodoziv = os.path.join(build, "tools", "vodoziv", "vodoziv")
CHUNKS_PER_FILE = 33.5


def make_folder(folder, files):
    """`files` texts of about 48 KB: paragraphs of sentences of common words and made-up ones."""
    rng = random.Random(68)
    common = ("the of and to in a is that for it as was with be by on not he this are or his from at which "
              "but have an they you were her she there been one all we their has would when if so no will").split()
    made = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 10))) for _ in range(20000)]
    os.makedirs(folder, exist_ok=True)
    for f in range(files):
        paragraphs, size = [], 0
        while size < 48000:
            sentences = []
            for _ in range(rng.randint(3, 8)):
                words = [rng.choice(common) if rng.random() < 0.45 else
                         made[min(int(rng.paretovariate(1.0)) - 1, len(made) - 1)] if rng.random() < 0.5 else
                         rng.choice(made) for _ in range(rng.randint(6, 20))]
                sentences.append(" ".join(words).capitalize() + ".")
            paragraphs.append(" ".join(sentences))
            size += len(paragraphs[-1]) + 2
        with open(os.path.join(folder, f"doc{f:05d}.txt"), "w") as out:
            out.write("\n\n".join(paragraphs) + "\n")


def run(cmd):
    """Wall and CPU seconds and peak resident MB of one process."""
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            err.seek(0)
            sys.exit(f"{' '.join(cmd)} failed: {err.read().decode(errors='replace')[-2000:]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def host(folder, store):
    cmd = [vodoziv, "ingest", folder, "--store", store] + (["--jobs", str(args.jobs)] if args.jobs else [])
    first = run(cmd)
    size = os.path.getsize(store)
    print(f"  host first ingest: {first[0]:.2f} s wall, {first[1]:.2f} s cpu, {first[2]:.0f} MB peak, "
          f"store {size / 2**20:.1f} MB", flush=True)
    for r in range(args.rounds):
        wall, cpu, peak = run(cmd)
        print(f"  host again {r + 1}: {wall:.2f} s wall ({wall / first[0]:.2f}x), {cpu:.2f} s cpu "
              f"({cpu / first[1]:.2f}x), {peak:.0f} MB peak ({peak / first[2]:.2f}x), "
              f"store {os.path.getsize(store) / 2**20:.1f} MB ({os.path.getsize(store) / size:.3f}x)", flush=True)


def writes(store, work):
    """Runs the file-by-file writes in a process of their own (this script with --writes-only)."""
    chunks = os.path.join(work, "chunks.json")
    db = sqlite3.connect(store)
    files = {}
    for file_id, content, metadata in db.execute("SELECT file_id, content, metadata FROM chunks ORDER BY rid"):
        files.setdefault(file_id, []).append({"text": content, "structure": "uncategorized", "metadata": json.loads(metadata)})
    db.close()
    with open(chunks, "w") as out:
        json.dump(files, out)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    subprocess.run([sys.executable, os.path.abspath(__file__), build, "--writes-only", "--dir", work], env=env, check=True)


def write_files():
    from qavo_vodoziv.indexer.fulltext import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    with open(os.path.join(args.dir, "chunks.json")) as f:
        files = json.load(f)
    kw = {"db_engine": "sqlite", "db_config": {"db_path": os.path.join(args.dir, "writes.db")}}
    indexer = FulltextDBIndexer(data_store_map={"sqlite": SQLiteDataStore})
    texts = [c["text"] for chunks in files.values() for c in chunks]

    def phase(edit):
        seconds, at = [], 0
        for file_id, chunks in files.items():
            if edit:
                chunks = [dict(c, text=texts[(at + i + 997) % len(texts)]) for i, c in enumerate(chunks)]
            at += len(chunks)
            start = time.perf_counter()
            answer = indexer.index_file_chunks(chunks, file_id, **kw)
            seconds.append(time.perf_counter() - start)
            assert answer["success"], answer
        return seconds

    first = phase(False)
    rows = [("first write", first), ("again, same texts", phase(False)), ("again, every text edited", phase(True))]
    for name, seconds in rows:
        q = statistics.quantiles(seconds, n=20)
        print(f"  writes {name}: median {statistics.median(seconds) * 1000:.2f} ms "
              f"({statistics.median(seconds) / statistics.median(first):.2f}x), p95 {q[18] * 1000:.2f} ms "
              f"({q[18] / statistics.quantiles(first, n=20)[18]:.2f}x), total {sum(seconds):.2f} s "
              f"({sum(seconds) / sum(first):.2f}x), store {os.path.getsize(kw['db_config']['db_path']) / 2**20:.1f} MB",
              flush=True)


if args.writes_only:
    write_files()
    sys.exit(0)

base = args.dir or tempfile.mkdtemp(prefix="reingest-")
try:
    for chunks in (int(c) for c in args.chunks.split(",")):
        files = round(chunks / CHUNKS_PER_FILE)
        work = os.path.join(base, str(chunks))
        folder = os.path.join(work, "docs")
        if not os.path.isdir(folder):
            make_folder(folder, files)
        store = os.path.join(work, "s.db")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(store + suffix):
                os.remove(store + suffix)
        if os.path.exists(os.path.join(work, "writes.db")):
            os.remove(os.path.join(work, "writes.db"))
        print(f"{files} files, about {chunks} chunks:", flush=True)
        host(folder, store)
        writes(store, work)
finally:
    if not args.dir:
        shutil.rmtree(base, ignore_errors=True)
