"""The store beside other programs: SQL they run on its tables between two writes of one
long-lived indexer, and rows they write that the library cannot decode."""
import gc
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import pytest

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


#: Runs a command as "nobody", who owns neither the store nor its folder.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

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
    folder = tempfile.mkdtemp(prefix="qavo-shared-")
    try:
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "s.db")
        config = {"db_path": path}
        assert FulltextDBIndexer().index_file_chunks(chunks("live", "hailstones"), "live", db_engine="sqlite",
                                                     db_config=config)["success"]
        gc.collect()
        os.chmod(path, 0o444)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        if subprocess.run([*AS_NOBODY, sys.executable, "-c", "import qavo_vodoziv.indexer; open(__import__('sys').argv[1])",
                           path], env=env, cwd=folder, capture_output=True).returncode != 0:
            pytest.skip("the package or the temporary folder is closed to other users here")
        reader = subprocess.Popen([*AS_NOBODY, sys.executable, "-c", READER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=folder)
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
    finally:
        shutil.rmtree(folder)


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
print(json.dumps({"searches": searches, "failed": failed}))
'''


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"), reason="needs root and setpriv to read as another user")
def test_a_reader_who_may_not_write_answers_while_its_owner_writes_again_and_again():
    # The owner (of the file, 0644, and of its folder, 0755) writes through a store opened for
    # each write, which sets up the log and its shared-memory index beside the store as it begins
    # and takes them down as it ends. A reader who may not write is kept out by SQLite for a moment
    # then ("attempt to write a readonly database", "unable to open database file"); it waits and
    # answers, as for a busy store.
    folder = tempfile.mkdtemp(prefix="qavo-shared-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "s.db")
        config = {"db_path": path}
        assert FulltextDBIndexer(cache_size=0).index_file_chunks(chunks("live", "hailstones"), "live",
                                                                 db_engine="sqlite", db_config=config)["success"]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        if subprocess.run([*AS_NOBODY, sys.executable, "-c", "import qavo_vodoziv.indexer; open(__import__('sys').argv[1])",
                           path], env=env, cwd=folder, capture_output=True).returncode != 0:
            pytest.skip("the package or the temporary folder is closed to other users here")
        reader = subprocess.Popen([*AS_NOBODY, sys.executable, "-c", BUSY_READER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=folder)
        writes = 0
        try:
            end = time.monotonic() + 6
            while time.monotonic() < end:
                answer = FulltextDBIndexer(cache_size=0).index_file_chunks(chunks("live", "hailstones"), "live",
                                                                           db_engine="sqlite", db_config=config)
                assert answer["success"], answer
                writes += 1
        finally:
            out, err = reader.communicate(timeout=120)
        assert reader.returncode == 0, err
        said = json.loads(out)
        assert writes > 50 and said["searches"] > 200, (writes, said["searches"])
        assert said["failed"] == [], f"{len(said['failed'])} of {said['searches']} searches: {said['failed'][:3]}"
    finally:
        shutil.rmtree(folder)
