"""A search answering one record of 2 MB of metadata, beside what Python itself takes for the
same answer: the search's SQL through sqlite3 and json.loads of the record's text.

Shapes of metadata: 100,000 keys of small integers, the same keys holding integers past 64 bits
(as other programs write ids and hashes), and one 2 MB text. Prints, per shape, the best time of
`SQLiteDataStore.search` and of Python's own road, and their ratio.

Usage: PYTHONPATH=build/python python3 bench/search/wide_record_bench.py [repeats]
"""
import json
import sqlite3
import sys
import tempfile
import time

from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore

HEAD = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", "file_id": "f"}
SHAPES = {
    "100,000 small integers": lambda: {f"key_{i}": i for i in range(100_000)},
    "100,000 integers past 64 bits": lambda: {f"key_{i}": 2 ** 70 + i for i in range(100_000)},
    "one 2 MB text": lambda: {"text": "word " * 400_000},
}


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    for name, make in SHAPES.items():
        with tempfile.TemporaryDirectory() as folder:
            path = f"{folder}/s.db"
            metadata = {**HEAD, "chunk_id": "wide", "order": 0, **make()}
            chunks = [{"text": "hailstones in the gutter", "structure": "paragraph", "metadata": metadata}]
            assert FulltextDBIndexer().index_file_chunks(chunks, "f", db_engine="sqlite",
                                                         db_config={"db_path": path})["success"]
            with sqlite3.connect(path) as db:
                size = db.execute("SELECT length(metadata) FROM chunks").fetchone()[0]
            store = SQLiteDataStore(db_path=path, read_only=True)

            def ours():
                hits = store.search("hailstones", limit=5)
                assert len(hits[0]["metadata"]) == len(metadata) + 1  # and its "structure"

            def python():
                db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
                rows = db.execute("SELECT c.metadata FROM chunks_fts f JOIN chunks c ON c.rid = f.rowid "
                                  "WHERE chunks_fts MATCH ? ORDER BY bm25(chunks_fts) LIMIT 5", ("hailstones",)).fetchall()
                assert len(json.loads(rows[0][0])) == len(metadata) + 1
                db.close()

            ours()
            python()
            t_ours, t_python = best(ours, repeats), best(python, repeats)
            print(f"{name} ({size / 1e6:.1f} MB): search {t_ours * 1000:.1f} ms, "
                  f"sqlite3 + json.loads {t_python * 1000:.1f} ms, ratio {t_ours / t_python:.2f}")


if __name__ == "__main__":
    main()
