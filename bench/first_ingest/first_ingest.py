#!/usr/bin/env python3
"""A first ingest of a folder of text files beside a plain FTS5 build of the same chunk texts.

For each size (chunks, about), writes a folder of generated prose files of about 45 KB (about 41
chunks each), ingests it with `vodoziv ingest FOLDER --store NEW.db --jobs J`, reads the chunk
texts the store got, and builds a plain FTS5 table of those texts in one process (Python's
sqlite3, one transaction, the store's tokenizer), timed from the table's creation to the
commit. The two runs alternate ROUNDS times; printed: wall seconds of each (median), the host's
CPU seconds and cores used, its peak resident size, and the ratio of the wall times.

Usage: bench/first_ingest/first_ingest.py [--build DIR | --vodoziv HOST] [--sizes 10000,100000,1000000]
                                          [--jobs N] [--rounds N] [--dir DIR] [--keep]

The folders (1.1 GB for a million chunks) are written under --dir (a temporary folder, removed
afterwards, when none is given); with --keep they stay there and are reused on the next run.
"""
import argparse
import bisect
import os
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.environ.get("QAVO_CORPUS_DIR", os.path.join(os.path.dirname(ROOT), "shared", "corpus"))
FILE_BYTES = 45_000
CHUNKS_PER_FILE = 35
MADE_UP_WORDS = 200_000


class Prose:
    """Paragraphs of corpus words drawn by their corpus counts, with made-up words drawn by
    Zipf's law mixed in (about one word in ten), so that the index holds common and rare words."""

    def __init__(self, seed):
        counts = {}
        for folder in ("regulation_ref", "regulation_ref_more"):
            path = os.path.join(CORPUS, folder)
            for name in sorted(os.listdir(path)):
                if name.endswith(".clean.md") or name.endswith(".txt"):
                    with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                        for w in re.findall(r"[^\W_]+", f.read()):
                            counts[w.lower()] = counts.get(w.lower(), 0) + 1
        rng = random.Random(seed)
        self.words = sorted(counts)
        self.word_weights = list(accumulate(counts[w] for w in self.words))
        syllables = "ka lo mi ne ru ta ve zo qu dri spa tek vor ul an eb".split()
        made = set()
        while len(made) < MADE_UP_WORDS:
            made.add("".join(rng.choice(syllables) for _ in range(rng.randint(3, 5))))
        self.made_up = sorted(made)
        rng.shuffle(self.made_up)
        self.made_up_weights = list(accumulate(1.0 / (r + 1) for r in range(len(self.made_up))))
        self.rng = rng

    def paragraph(self):
        rng = self.rng
        n = rng.randint(30, 160)
        words = rng.choices(self.words, cum_weights=self.word_weights, k=n)
        for i in rng.sample(range(n), n // 10):
            words[i] = self.made_up[bisect.bisect(self.made_up_weights, rng.random() * self.made_up_weights[-1])]
        out, start = [], 0
        while start < n:
            end = min(n, start + rng.randint(6, 24))
            sentence = " ".join(words[start:end])
            out.append(sentence[:1].upper() + sentence[1:] + ".")
            start = end
        return " ".join(out)


def accumulate(values):
    total = 0
    for v in values:
        total += v
        yield total


def make_folder(folder, chunks, seed):
    """A folder of about `chunks` chunks, made once (a marker file says it is complete)."""
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return
    shutil.rmtree(folder, ignore_errors=True)
    prose = Prose(seed)
    files = max(1, round(chunks / CHUNKS_PER_FILE))
    for i in range(files):
        sub = os.path.join(folder, "%03d" % (i // 1000))
        os.makedirs(sub, exist_ok=True)
        parts, size = [], 0
        while size < FILE_BYTES:
            p = prose.paragraph()
            parts.append(p)
            size += len(p) + 2
        with open(os.path.join(sub, "doc%06d.txt" % i), "w", encoding="utf-8") as f:
            f.write("\n\n".join(parts) + "\n")
    open(done, "w").close()


def run_child(args):
    """Wall seconds, CPU seconds and peak resident size (MB) of a child process."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            err.seek(0)
            sys.exit("%s failed (%d): %s" % (" ".join(args[:2]), child.returncode, err.read()[-2000:].decode()))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def plain_build(texts_db, out_db):
    """Runs in a child: the store's chunk texts read first (not timed), then the plain table."""
    src = sqlite3.connect(texts_db)
    texts = [row[0] for row in src.execute("SELECT content FROM chunks ORDER BY rid")]
    src.close()
    if os.path.exists(out_db):
        os.remove(out_db)
    start = time.perf_counter()
    db = sqlite3.connect(out_db, isolation_level=None)
    db.execute("CREATE VIRTUAL TABLE plain USING fts5(content, tokenize='unicode61 remove_diacritics 2')")
    db.execute("BEGIN")
    db.executemany("INSERT INTO plain(content) VALUES (?)", ((t,) for t in texts))
    db.execute("COMMIT")
    db.close()
    print("%.3f %d" % (time.perf_counter() - start, len(texts)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--vodoziv", help="the host to time (default: the one under --build)")
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--dir")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--plain-build", nargs=2, help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.plain_build:
        plain_build(*a.plain_build)
        return
    vodoziv = a.vodoziv or os.path.join(os.path.abspath(a.build), "tools", "vodoziv", "vodoziv")
    work = a.dir or tempfile.mkdtemp(prefix="first_ingest.")
    os.makedirs(work, exist_ok=True)
    try:
        print("%-9s %6s %8s %8s %6s %7s %8s %7s" %
              ("chunks", "files", "ours_s", "cpu_s", "cores", "rss_MB", "plain_s", "ratio"))
        for size in (int(s) for s in a.sizes.split(",")):
            folder = os.path.join(work, "folder-%d" % size)
            make_folder(folder, size, seed=size)
            files = sum(len(f) for _, _, f in os.walk(folder)) - 1
            store = os.path.join(work, "store-%d.db" % size)
            plain = os.path.join(work, "plain-%d.db" % size)
            ours, plains, cpus, rss, chunks = [], [], [], [], 0
            for _ in range(a.rounds):
                for suffix in ("", "-wal", "-shm"):
                    if os.path.exists(store + suffix):
                        os.remove(store + suffix)
                wall, cpu, peak = run_child([vodoziv, "ingest", folder, "--store", store, "--jobs", str(a.jobs)])
                ours.append(wall)
                cpus.append(cpu)
                rss.append(peak)
                answer = subprocess.run([sys.executable, os.path.abspath(__file__), "--plain-build", store, plain],
                                        check=True, capture_output=True, text=True).stdout.split()
                plains.append(float(answer[0]))
                chunks = int(answer[1])
                os.remove(plain)
            w, p = statistics.median(ours), statistics.median(plains)
            print("%-9d %6d %8.2f %8.2f %6.2f %7.0f %8.2f %6.2fx" %
                  (chunks, files, w, statistics.median(cpus), statistics.median(cpus) / w, max(rss), p, w / p),
                  flush=True)
            if not a.keep:
                shutil.rmtree(folder, ignore_errors=True)
                os.remove(store)
    finally:
        if not a.keep and not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
