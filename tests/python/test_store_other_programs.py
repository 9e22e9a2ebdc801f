"""The store beside other programs: SQL they run on its tables between two writes of one
long-lived indexer, and rows they write that the library cannot decode."""
import sqlite3
import subprocess
import sys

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


@pytest.mark.parametrize("dropped", ["TRIGGER chunks_au", "TABLE chunks_fts_replaced", "TRIGGER chunks_fts_articles_au"])
def test_a_long_lived_indexer_makes_again_what_another_program_dropped_before_it_writes(tmp_path, dropped):
    # The store's own tables and triggers are looked at before each write, not once per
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
