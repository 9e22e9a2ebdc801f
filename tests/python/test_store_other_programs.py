"""The store beside other programs: SQL they run on its tables between two writes of one
long-lived indexer, and rows they write that the library cannot decode."""
import gc
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import threading
import time
import warnings

import pytest

from other_user import python_as_nobody, shared_folder

from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore


def chunks(file_id, word, n=3):
    return [{"text": f"{file_id} part {i} about {word} in the gutter", "structure": "paragraph",
             "metadata": {"source": file_id + ".txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                          "file_id": file_id, "chunk_id": f"{file_id}-{i}", "order": i}} for i in range(n)]


def other_program(path, sql):
    """Runs `sql` on the store through Python's sqlite3, in a process of its own."""
    code = "import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\ndb.executescript(sys.argv[2])\ndb.close()"
    subprocess.run([sys.executable, "-c", code, str(path), sql], check=True, timeout=60)


def rows(path, sql):
    db = sqlite3.connect(path)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


def found(path, word):
    return sorted(h["metadata"]["chunk_id"] for h in SQLiteDataStore(db_path=str(path), read_only=True).search(word, limit=10))


@pytest.mark.parametrize("dropped", ["TRIGGER chunks_au", "TABLE chunks_fts_replaced", "TRIGGER chunks_fts_articles_au",
                                     "INDEX chunks_fts_articles_article"])
def test_a_long_lived_indexer_makes_again_what_another_program_dropped_before_it_writes(tmp_path, dropped):
    # The store's own tables, triggers and indexes are looked at before each write, not once per
    # connection: the second write of the same indexer finds one gone and makes it again, as a
    # new process would, instead of calling the store damaged or failing on a missing table.
    path = tmp_path / "s.db"
    config = {"db_path": str(path)}
    indexer = FulltextDBIndexer()
    assert indexer.index_file_chunks(chunks("live", "hailstones"), "live", db_engine="sqlite", db_config=config)["success"]
    name = dropped.split()[1]
    other_program(path, f"DROP {dropped}")
    assert rows(path, f"SELECT count(*) FROM sqlite_master WHERE name = '{name}'") == [(0,)]

    answer = indexer.index_file_chunks(chunks("live", "snowdrifts"), "live", db_engine="sqlite", db_config=config)
    assert answer["success"], answer
    assert rows(path, f"SELECT count(*) FROM sqlite_master WHERE name = '{name}'") == [(1,)]
    assert found(path, "snowdrifts") == ["live-0", "live-1", "live-2"]
    assert found(path, "hailstones") == []
    # The full-text index holds exactly the records' texts.
    rows(path, "INSERT INTO chunks_fts (chunks_fts, rank) VALUES ('integrity-check', 1)")
    # And the next write through the same object goes on as ever.
    assert indexer.index_file_chunks(chunks("live", "drizzle"), "live", db_engine="sqlite", db_config=config)["success"]
    assert found(path, "drizzle") == ["live-0", "live-1", "live-2"]


def test_a_row_the_library_cannot_decode_is_left_out_with_a_warning_and_writes_go_on(tmp_path):
    path = tmp_path / "s.db"
    config = {"db_path": str(path)}
    indexer = FulltextDBIndexer()
    assert indexer.index_file_chunks(chunks("live", "hailstones"), "live", db_engine="sqlite", db_config=config)["success"]
    other_program(path, "INSERT INTO chunks (id, content, metadata) VALUES ('x', 'hailstones on a row of its own', '')")
    assert rows(path, "PRAGMA integrity_check") == [("ok",)]

    for read_only in (True, False):
        with pytest.warns(UserWarning) as caught:
            hits = SQLiteDataStore(db_path=str(path), read_only=read_only).search("hailstones", limit=10)
        assert [str(w.message) for w in caught] == [
            f"{path}: record 'x' cannot be decoded (its metadata is not JSON); it was left out"]
        assert sorted(h["metadata"]["chunk_id"] for h in hits) == ["live-0", "live-1", "live-2"]

    # A write goes on, and leaves the row as it is.
    assert indexer.index_file_chunks(chunks("live", "snowdrifts"), "live", db_engine="sqlite", db_config=config)["success"]
    assert found(path, "snowdrifts") == ["live-0", "live-1", "live-2"]
    assert rows(path, "SELECT content, metadata FROM chunks WHERE id = 'x'") == [("hailstones on a row of its own", "")]


def reader_as_nobody(code, path):
    """A process of its own running `code` as "nobody" on the store at `path` (its argument), in
    the store's folder, its input and output piped; the test is skipped where the package or the
    folder is closed to that user."""
    command, env = python_as_nobody(code, path)
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, cwd=os.path.dirname(path))


#: A reader in a process of its own, run as a user who may not write the store: each line of its
#: input is a word it searches the store for, through one store object, printing the hits' ids.
READER = '''
import sys, warnings
from qavo_vodoziv.indexer.stores import SQLiteDataStore
store = SQLiteDataStore(db_path=sys.argv[1], read_only=True)
for word in sys.stdin:
    hits = store.search(word.strip(), limit=10)
    print(" ".join(sorted(h["metadata"]["chunk_id"] for h in hits)) or "-", flush=True)
'''


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"), reason="needs root and setpriv to read as another user")
def test_a_reader_who_may_not_write_the_store_sees_later_writes_and_leaves_nothing_beside_it():
    # The store is read as it stands on the disk, since such a reader could not fold a log it
    # made beside the file; a write by its owner afterwards is seen by the same store object.
    with shared_folder(0o777) as folder:
        path = os.path.join(folder, "s.db")
        config = {"db_path": path}
        assert FulltextDBIndexer().index_file_chunks(chunks("live", "hailstones"), "live", db_engine="sqlite",
                                                     db_config=config)["success"]
        gc.collect()
        os.chmod(path, 0o444)
        reader = reader_as_nobody(READER, path)
        try:
            reader.stdin.write("hailstones\n")
            reader.stdin.flush()
            assert reader.stdout.readline().split() == ["live-0", "live-1", "live-2"]
            assert sorted(os.listdir(folder)) == ["s.db"]
            os.chmod(path, 0o644)
            assert FulltextDBIndexer().index_file_chunks(chunks("next", "snowdrifts"), "next", db_engine="sqlite",
                                                         db_config=config)["success"]
            gc.collect()
            os.chmod(path, 0o444)
            reader.stdin.write("snowdrifts\n")
            reader.stdin.flush()
            assert reader.stdout.readline().split() == ["next-0", "next-1", "next-2"]
        finally:
            reader.stdin.close()
            reader.wait(timeout=60)
        assert reader.returncode == 0, reader.stderr.read()
        assert sorted(os.listdir(folder)) == ["s.db"]


#: A reader in a process of its own, run as a user who may not write the store: for as long as
#: its input stays open it searches the store through a new store object each time (one it kept
#: would hold the log open, and the owner would never take it down), then prints how many
#: searches it made and what failed or answered wrong.
BUSY_READER = '''
import json, sys, threading
from qavo_vodoziv.indexer.stores import SQLiteDataStore
path = sys.argv[1]
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
searches, failed = 0, []
while not done.is_set():
    try:
        hits = SQLiteDataStore(db_path=path, read_only=True).search("hailstones", limit=10)
        if sorted(h["metadata"]["chunk_id"] for h in hits) != ["live-0", "live-1", "live-2"]:
            failed.append("answered " + repr(hits))
    except Exception as e:
        failed.append(type(e).__name__ + ": " + str(e))
    searches += 1
    if searches == 201:
        print("enough", flush=True)
print(json.dumps({"searches": searches, "failed": failed}))
'''


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"), reason="needs root and setpriv to read as another user")
def test_a_reader_who_may_not_write_answers_while_its_owner_writes_again_and_again():
    # The owner (of the file, 0644, and of its folder, 0755) writes through a store opened for
    # each write, which sets up the log and its shared-memory index beside the store as it begins
    # and takes them down as it ends. A reader who may not write is kept out by SQLite for a moment
    # then ("attempt to write a readonly database", "unable to open database file"); it waits and
    # answers, as for a busy store.
    with shared_folder(0o755) as folder:
        path = os.path.join(folder, "s.db")
        config = {"db_path": path}
        assert FulltextDBIndexer(cache_size=0).index_file_chunks(chunks("live", "hailstones"), "live",
                                                                 db_engine="sqlite", db_config=config)["success"]
        reader = reader_as_nobody(BUSY_READER, path)
        writes = 0
        lines, enough = [], threading.Event()  # its output; whether it has searched more than 200 times

        def collect():
            for line in reader.stdout:
                lines.append(line)
                if line == "enough\n":
                    enough.set()

        collector = threading.Thread(target=collect, daemon=True)
        collector.start()
        try:
            # Six seconds of writes, and on a slow machine as many more as make up the counts
            # below (within ten minutes).
            start = time.monotonic()
            while time.monotonic() < start + 6 or (
                    (writes <= 50 or not enough.is_set()) and time.monotonic() < start + 600 and reader.poll() is None):
                answer = FulltextDBIndexer(cache_size=0).index_file_chunks(chunks("live", "hailstones"), "live",
                                                                           db_engine="sqlite", db_config=config)
                assert answer["success"], answer
                writes += 1
        finally:
            reader.stdin.close()
            err = reader.stderr.read()
            reader.wait(timeout=120)
            collector.join(timeout=120)
        assert reader.returncode == 0 and lines, err
        said = json.loads(lines[-1])
        assert writes > 50 and said["searches"] > 200, (writes, said["searches"])
        assert said["failed"] == [], f"{len(said['failed'])} of {said['searches']} searches: {said['failed'][:3]}"


def deep_metadata(chunk_id, levels, fields=True):
    """Metadata of file "f" whose key "d" holds lists nested `levels` deep (the map around them is
    one more level), with or without the fields every element has."""
    head = {"file_id": "f", "chunk_id": chunk_id}
    if fields:
        head.update({"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"})
    return json.dumps(head)[:-1] + ', "d": ' + "[" * levels + "7" + "]" * levels + "}"


def depth_of(value):
    depth = 0
    while isinstance(value, list):
        value, depth = value[0], depth + 1
    return depth


def test_records_another_program_wrote_are_answered_or_left_out_on_every_road(tmp_path):
    # Metadata nested 100,000 deep (JSON all the same), metadata without the fields an element
    # has, an object of 100,000 keys, and metadata that is not JSON, beside the records of a file
    # written by the library. Every road answers: a record it cannot hand over is left out with a
    # warning naming it, and the others come back.
    path = tmp_path / "s.db"
    config = {"db_path": str(path)}
    indexer = FulltextDBIndexer()
    assert indexer.index_file_chunks(chunks("f", "hailstones", n=4), "f", db_engine="sqlite", db_config=config)["success"]
    wide = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", "file_id": "f",
            "chunk_id": "wide", **{f"key_{i}": i for i in range(100_000)}}
    mixed = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", "file_id": "f",
             "chunk_id": "mixed", "d": 7}
    for level in range(300):
        mixed["d"] = {"k": [level, mixed["d"]], "at": level} if level % 2 else [{"v": mixed["d"]}, "x"]
    others = {
        "deep": deep_metadata("deep", 100_000),
        "nested": deep_metadata("nested", 998),  # 999 levels with its map: the most that is read
        "mixed": json.dumps(mixed),
        "bare": json.dumps({"file_id": "f", "chunk_id": "bare"}),
        "wide": json.dumps(wide),
        "garbled": "{not json",
    }
    db = sqlite3.connect(path)
    for order, (chunk_id, metadata) in enumerate(others.items(), start=10):
        db.execute("INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES (?, ?, ?, 'f', ?, ?)",
                   (chunk_id, f"hailstones {chunk_id}", metadata, chunk_id, order))
    db.commit()
    db.close()

    def warned(caught):
        return sorted(str(w.message).split("record '")[1].split("'")[0] for w in caught)

    # A search answers every record whose metadata it can read, as it stands.
    # Also from a thread with a small stack (256 KB), as a host may run searches.
    searched = []

    def search():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            searched.append((SQLiteDataStore(db_path=str(path), read_only=True).search("hailstones", limit=20), caught))

    search()
    size = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=search)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(size)
    assert len(searched) == 2
    for hits, caught in searched:
        assert warned(caught) == ["deep", "garbled"]
        assert "nests arrays and objects deeper than 1000 levels" in str(caught[0].message) + str(caught[1].message)
        by_id = {h["metadata"]["chunk_id"]: h["metadata"] for h in hits}
        assert sorted(by_id) == ["bare", "f-0", "f-1", "f-2", "f-3", "mixed", "nested", "wide"]
        assert by_id["bare"] == {"file_id": "f", "chunk_id": "bare"}
        assert by_id["wide"] == wide and list(by_id["wide"]) == list(wide)
        assert depth_of(by_id["nested"]["d"]) == 998
        assert by_id["mixed"] == mixed

    # A chunk read alone: an element, or None with a warning for one that is no element.
    for chunk_id, answered in [("f-1", True), ("nested", True), ("mixed", True), ("wide", True), ("deep", False),
                               ("bare", False), ("garbled", False)]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            element = indexer.get_chunk(chunk_id, "f", db_engine="sqlite", db_config=config)
        assert (element is not None) == answered, chunk_id
        assert warned(caught) == ([] if answered else [chunk_id])
        if chunk_id == "bare":
            assert "it is no element" in str(caught[0].message)
    assert indexer.get_chunk("wide", "f", db_engine="sqlite", db_config=config)["metadata"] == wide
    assert indexer.get_chunk("mixed", "f", db_engine="sqlite", db_config=config)["metadata"] == mixed

    # The file's pages keep their other records, and count only what they give.
    pages = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for page in range(4):
            pages.append(indexer.get_file_chunks("f", page=page, size=3, db_engine="sqlite", db_config=config))
    assert [[c["metadata"]["chunk_id"] for c in p["chunks"]] for p in pages] == [
        ["f-0", "f-1", "f-2"], ["f-3", "nested", "mixed"], ["wide"], []]
    assert [(p["pagination"]["total_chunks"], p["pagination"]["total_pages"], p["pagination"]["has_next"]) for p in pages] \
        == [(7, 3, True), (7, 3, True), (7, 3, False), (7, 3, False)]
    assert warned(caught) == ["bare", "deep", "garbled"]  # said where they stand, once


def test_pages_of_a_file_with_records_that_cannot_be_decoded_count_what_they_give(tmp_path):
    # 2,000 records of one file, every third of which another program garbled: pages of 37 give
    # each of the others once, in order, and their counts agree with what they give.
    path = tmp_path / "s.db"
    config = {"db_path": str(path)}
    indexer = FulltextDBIndexer()
    assert indexer.index_file_chunks(chunks("p", "hailstones", n=2000), "p", db_engine="sqlite", db_config=config)["success"]
    other_program(path, "UPDATE chunks SET metadata = 'x{' WHERE ord % 3 = 2")
    sound = [f"p-{i}" for i in range(2000) if i % 3 != 2]
    assert len(sound) == 1334
    read, page = [], 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        while True:
            answer = indexer.get_file_chunks("p", page=page, size=37, db_engine="sqlite", db_config=config)
            pagination = answer["pagination"]
            assert (pagination["total_chunks"], pagination["total_pages"]) == (1334, 37)
            read += [c["metadata"]["chunk_id"] for c in answer["chunks"]]
            assert len(answer["chunks"]) == (37 if page < 36 else 2)
            if not pagination["has_next"]:
                break
            page += 1
    assert page == 36 and read == sound
    assert len(caught) == 666
    assert indexer.get_file_chunks("p", page=37, size=37, db_engine="sqlite", db_config=config)["chunks"] == []
