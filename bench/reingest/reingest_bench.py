#!/usr/bin/env python3
"""What a folder ingested again costs against its first ingest, and a file written again against
its first write.

For each size (chunks; a generated text file of 48 KB gives about 34), a folder of generated
prose is made, then:
  - host: `vodoziv ingest` of the folder into a new store, then ROUNDS times again into the same
    store (nothing changed, so no file is read again): wall and CPU seconds, the process's peak
    resident memory, and the store's size after each run. Then one file in a hundred is written
    anew and the folder ingested again, beside those files alone ingested into the same store
    (their own cost), PAIRS times, each pair from copies of the store as it stood; and the folder ingested into another new store, whose rows are compared with the
    store ingested again (by record id, the time each file was loaded aside: "the same" or what
    differs). With --rebuild, the full-text index of the store is built anew from its records
    in one transaction (what a write does once the index stands on too many levels), timed.
  - writes: the chunks the host stored, written file by file through the full-text indexer in one
    process (the old chunks of the file deleted and the new ones written in one transaction, as
    the host does): each file first into a new store, then again with the same texts, then again
    with the texts of other chunks (a file whose every chunk was edited). Median, 95th percentile
    and total seconds of each file's write, and the ratios to the first write.

Usage: bench/reingest/reingest_bench.py [build folder] [--chunks 10000,100000] [--rounds 5] [--pairs 3]
                                         [--dir DIR] [--jobs N] [--parts host,writes] [--rebuild]
The folders and stores are made in DIR (a temporary folder when none is given, removed after).
Pin it to as many CPUs as --jobs with taskset on a shared machine; the load average is printed.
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
parser.add_argument("--pairs", type=int, default=3)
parser.add_argument("--dir")
parser.add_argument("--jobs", type=int)
parser.add_argument("--parts", default="host,writes")
parser.add_argument("--rebuild", action="store_true")
parser.add_argument("--writes-only", action="store_true", help=argparse.SUPPRESS)
args = parser.parse_args()
build = os.path.abspath(args.build)
vodoziv = os.path.join(build, "tools", "vodoziv", "vodoziv")
CHUNKS_PER_FILE = 33.5


def write_text(path, rng, common, made):
    """A text of about 48 KB: paragraphs of sentences of common words and made-up ones."""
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
    with open(path, "w") as out:
        out.write("\n\n".join(paragraphs) + "\n")


def vocabulary(seed):
    rng = random.Random(seed)
    common = ("the of and to in a is that for it as was with be by on not he this are or his from at which "
              "but have an they you were her she there been one all we their has would when if so no will").split()
    made = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 10))) for _ in range(20000)]
    return rng, common, made


def make_folder(folder, files):
    """`files` texts of about 48 KB each."""
    rng, common, made = vocabulary(68)
    os.makedirs(folder, exist_ok=True)
    for f in range(files):
        write_text(os.path.join(folder, f"doc{f:05d}.txt"), rng, common, made)


def edit_files(folder, every, seed):
    """Writes one file in `every` anew (other text of about the same size); answers their paths."""
    rng, common, made = vocabulary(seed)
    names = sorted(os.listdir(folder))
    edited = [os.path.join(folder, n) for n in names[::every]]
    for path in edited:
        write_text(path, rng, common, made)
    return edited


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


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


def remove_store(store):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(store + suffix):
            os.remove(store + suffix)


def copy_store(source, target):
    """The store at `source` as it stands (its log too), at `target`."""
    remove_store(target)
    for suffix in ("", "-wal"):
        if os.path.exists(source + suffix):
            shutil.copyfile(source + suffix, target + suffix)


def ingest(paths, store):
    jobs = ["--jobs", str(args.jobs)] if args.jobs else []
    return run([vodoziv, "ingest", *paths, "--store", store] + jobs)


def rows_by_id(store):
    """Each record (by id) with its text, metadata (the time it was loaded aside), file and order,
    and the index's article rows, for comparing two stores."""
    db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
    records = {}
    for rid, cid, content, metadata, file_id, chunk_id, ord_ in db.execute(
            "SELECT rid, id, content, metadata, file_id, chunk_id, ord FROM chunks"):
        meta = json.loads(metadata)
        meta.pop("loaded_datetime", None)
        records[cid] = (content, json.dumps(meta, sort_keys=True), file_id, chunk_id, ord_)
    db.close()
    return records


def compare(store, fresh):
    a, b = rows_by_id(store), rows_by_id(fresh)
    if a == b:
        return f"the same {len(a)} records"
    only_a, only_b = a.keys() - b.keys(), b.keys() - a.keys()
    differ = [k for k in a.keys() & b.keys() if a[k] != b[k]]
    return f"DIFFER: {len(only_a)} records only there, {len(only_b)} only in the fresh store, {len(differ)} differ"


def host(folder, store, work):
    first = ingest([folder], store)
    size = os.path.getsize(store)
    print(f"  host first ingest: {first[0]:.2f} s wall, {first[1]:.2f} s cpu, {first[2]:.0f} MB peak, "
          f"store {size / 2**20:.1f} MB (load {load()})", flush=True)

    def again(what):
        wall, cpu, peak = ingest([folder], store)
        print(f"  host again, {what}: {wall:.2f} s wall ({wall / first[0]:.3f}x), {cpu:.2f} s cpu "
              f"({cpu / first[1]:.3f}x), {peak:.0f} MB peak ({peak / first[2]:.2f}x), "
              f"store {os.path.getsize(store) / 2**20:.1f} MB ({os.path.getsize(store) / size:.3f}x) (load {load()})",
              flush=True)
        return wall, cpu

    for r in range(args.rounds):
        again(f"nothing changed {r + 1}")
    edited = edit_files(folder, 100, seed=len(os.listdir(folder)))
    # Paired, each pair from copies of the same store: the folder ingested again, and the files
    # written anew ingested alone (their own cost: the same writes into the same store, with the
    # same check of the store before them).
    before, alone = os.path.join(work, "before.db"), os.path.join(work, "alone.db")
    copy_store(store, before)
    pairs = []
    for r in range(args.pairs):
        if r:
            copy_store(before, store)
        copy_store(before, alone)
        if r % 2:
            own, folder_again = ingest(edited, alone), ingest([folder], store)
        else:
            folder_again, own = ingest([folder], store), ingest(edited, alone)
        pairs.append((folder_again, own))
        print(f"  host again, {len(edited)} files ({len(edited) / len(os.listdir(folder)):.1%}) written anew: "
              f"{folder_again[0]:.2f} s wall ({folder_again[0] / first[0]:.3f}x), {folder_again[1]:.2f} s cpu "
              f"({folder_again[1] / first[1]:.3f}x); those files alone into the same store: {own[0]:.2f} s wall, "
              f"{own[1]:.2f} s cpu; beyond their own cost: {(folder_again[0] - own[0]) / first[0]:.4f}x of the first "
              f"ingest's wall, {(folder_again[1] - own[1]) / first[1]:.4f}x of its cpu (load {load()})", flush=True)
    wall = statistics.median((a[0] - o[0]) / first[0] for a, o in pairs)
    cpu = statistics.median((a[1] - o[1]) / first[1] for a, o in pairs)
    print(f"    median of {len(pairs)} pairs beyond the files' own cost: {wall:.4f}x of the first ingest's wall, "
          f"{cpu:.4f}x of its cpu", flush=True)
    remove_store(alone)
    remove_store(before)
    fresh = os.path.join(work, "fresh.db")
    remove_store(fresh)
    f = ingest([folder], fresh)
    print(f"  a fresh ingest of the folder: {f[0]:.2f} s wall, {f[1]:.2f} s cpu; the store ingested again holds "
          f"{compare(store, fresh)}", flush=True)
    remove_store(fresh)
    if args.rebuild:
        db = sqlite3.connect(store, isolation_level=None)
        start = time.perf_counter()
        db.execute("BEGIN IMMEDIATE")
        db.execute("INSERT INTO chunks_fts(chunks_fts) VALUES('rebuild')")
        db.execute("COMMIT")
        rebuild = time.perf_counter() - start
        db.close()
        print(f"  the full-text index built anew from the records: {rebuild:.2f} s; with the ingest above "
              f"{(wall + rebuild) / first[0]:.2f}x of the first ingest's wall (load {load()})", flush=True)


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
        remove_store(store)
        if os.path.exists(os.path.join(work, "writes.db")):
            os.remove(os.path.join(work, "writes.db"))
        print(f"{files} files, about {chunks} chunks:", flush=True)
        parts = args.parts.split(",")
        if "host" in parts:
            host(folder, store, work)
        if "writes" in parts:
            if not os.path.exists(store):
                ingest([folder], store)
            writes(store, work)
finally:
    if not args.dir:
        shutil.rmtree(base, ignore_errors=True)
