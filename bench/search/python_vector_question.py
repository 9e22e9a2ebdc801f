#!/usr/bin/env python3
"""A vector question from Python (`SQLiteDataStore.search` with `em_invoker_kwargs`) on one CPU,
beside the speed at which one thread reads memory with numpy (a 512 MB float32 matrix times a
vector, one BLAS thread).

Reads a store that `search_bench --vectors DIM --sizes N --dir DIR` built (kept in DIR, with its
questions' vectors and the exact top tens), pins itself to one CPU (the store then scores on one
thread), and in turn, ROUNDS times: times numpy's pass through the matrix (what one thread reads from
memory), and asks each of the 30 questions through a registered embedding model that
answers the question's vector (the store object's first two questions, which read and lay out
the codes, are asked before). Printed: the medians, the codes' bytes over the question's time,
its share of numpy's speed, and whether every answer is the exact top ten; and the store
object's first two questions, each alone.

    PYTHONPATH=build/python /usr/bin/python3 bench/search/python_vector_question.py --dir DIR
        [--size 300000] [--dim 384] [--rounds 5] [--cpu N] [--profile]

--profile asks the questions for a few seconds more, for a profiler attached to the process
(perf record -p, py-spy record --native -p), and says when.
"""
import argparse
import os
import sqlite3
import statistics
import sys
import time

# One thread of numpy's BLAS, as the store takes one thread on one CPU.
os.environ["OPENBLAS_NUM_THREADS"] = os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

from qavo_vodoziv.indexer import embedding  # noqa: E402
from qavo_vodoziv.indexer.stores import SQLiteDataStore  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--size", type=int, default=300000)
    ap.add_argument("--dim", type=int, default=384)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpu", type=int)
    ap.add_argument("--profile", action="store_true")
    a = ap.parse_args()
    tag = "%d_v%d" % (a.size, a.dim)
    path = os.path.join(a.dir, "store_%s.db" % tag)
    cpu = a.cpu if a.cpu is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    print("load average %.1f %.1f %.1f; pinned to CPU %d" % (*os.getloadavg(), cpu), flush=True)

    questions = np.fromfile(os.path.join(a.dir, "queries_%s.f32" % tag), dtype=np.float32).reshape(-1, a.dim)
    with open(os.path.join(a.dir, "exact_tops_%s.txt" % tag)) as f:
        exact = [["chunk_" + i for i in line.split("\t")[1].split()] for line in f if line.strip()]
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    codes = db.execute("SELECT sum(length(codes)) FROM chunks_fts_vector_codes").fetchone()[0]
    db.close()

    vectors = {"q%d" % i: q.tolist() for i, q in enumerate(questions)}

    class Questions:
        def invoke(self, texts):
            return [vectors[t] for t in texts]

    embedding.register_em_invoker_provider("bench", lambda model, credentials, config: Questions())
    model = {"model_id": "bench/questions"}
    store = SQLiteDataStore(db_path=path, read_only=True)
    firsts = []
    for i in range(2):  # the codes read, then laid out in memory
        t = time.perf_counter()
        store.search("q%d" % i, limit=10, em_invoker_kwargs=model)
        firsts.append(time.perf_counter() - t)
    print("the store object's first question %.0f ms, its second %.0f ms" % (firsts[0] * 1e3, firsts[1] * 1e3), flush=True)

    # What one thread reads from memory with numpy: a 512 MB matrix times a vector (numpy's own
    # road to the nearest vectors), once through the matrix.
    memory = np.ones(((512 << 20) // 4096, 1024), dtype=np.float32)
    ones = np.ones(1024, dtype=np.float32)
    memory @ ones
    ours, numpy_times, same = [], [], 0
    for r in range(a.rounds):
        for _ in range(3):
            t = time.perf_counter()
            memory @ ones
            numpy_times.append(time.perf_counter() - t)
        for i in range(len(questions)):
            t = time.perf_counter()
            hits = store.search("q%d" % i, limit=10, em_invoker_kwargs=model)
            ours.append(time.perf_counter() - t)
            if r == 0:
                same += [h["metadata"]["chunk_id"] for h in hits] == exact[i]
    if a.profile:
        print("profiling: questions for 10 s from now (pid %d)" % os.getpid(), flush=True)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            for i in range(len(questions)):
                store.search("q%d" % i, limit=10, em_invoker_kwargs=model)
    question = statistics.median(ours)
    reads = memory.nbytes / statistics.median(numpy_times)
    print("%d vectors of %d dimensions: a question from Python %.2f ms (p95 %.2f), the codes (%.1f MB) at %.1f GB/s; "
          "numpy reads memory at %.1f GB/s on one thread: %.2f of it" %
          (a.size, a.dim, question * 1e3, sorted(ours)[int(len(ours) * 0.95)] * 1e3, codes / 1e6, codes / question / 1e9,
           reads / 1e9, codes / question / reads))
    print("the exact top ten on %d of %d questions" % (same, len(questions)))


if __name__ == "__main__":
    main()
