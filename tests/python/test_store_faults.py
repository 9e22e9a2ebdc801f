"""The embedded store from Python: a store that does not exist is read as missing and never made
by a read, and a path that holds no store of this library is refused as it is."""
import os
import re
import sqlite3

import pytest

from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore


def chunk(order, text):
    metadata = {"source": "guide.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                "file_id": "f", "chunk_id": f"f-{order}", "order": order}
    return {"text": text, "structure": "paragraph", "metadata": metadata}


def test_reading_a_missing_store_raises_and_creates_nothing_while_a_write_creates_it(tmp_path):
    typo = tmp_path / "typo.db"
    store = SQLiteDataStore(db_path=str(typo))
    with pytest.raises(FileNotFoundError, match=f"^no store at {re.escape(str(typo))}$"):
        store.search("x")
    assert not typo.exists()
    missing = tmp_path / "no" / "such"
    with pytest.raises(FileNotFoundError, match=f"the folder {re.escape(str(missing))} of the store"):
        SQLiteDataStore(db_path=str(missing / "s.db"))

    answer = FulltextDBIndexer().index_file_chunks([chunk(1, "The tank holds rainwater.")], "f",
                                                   db_engine="sqlite", db_config={"db_path": str(typo)})
    assert answer == {"success": True, "error_message": "", "total": 1}
    assert [h["metadata"]["chunk_id"] for h in store.search("rainwater")] == ["f-1"]


def make_app_db(path):
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE chunks (id TEXT, content TEXT)")
    db.execute("CREATE VIRTUAL TABLE chunks_fts USING fts5(content)")
    db.commit()
    db.close()


@pytest.mark.parametrize("make, message", [
    (lambda p: os.mkfifo(p), "is a FIFO, not a store"),
    (make_app_db, r"is not a qavo store \(a SQLite database with tables of its own: chunks, chunks_fts"),
    (lambda p: open(p, "w").write("notes " * 50), r"is not a qavo store \(not a SQLite database\)"),
])
def test_what_holds_no_store_is_refused_as_it_is(tmp_path, make, message):
    path = tmp_path / "thing"
    make(str(path))
    before = sorted(os.listdir(tmp_path)), (path.read_bytes() if path.is_file() else None)
    for read_only in (True, False):
        with pytest.raises(ValueError, match=message):
            SQLiteDataStore(db_path=str(path), read_only=read_only).search("rainwater")
    indexer = FulltextDBIndexer()
    with pytest.raises(ValueError, match=message):
        indexer.index_file_chunks([chunk(1, "text")], "f", db_engine="sqlite", db_config={"db_path": str(path)})
    assert (sorted(os.listdir(tmp_path)), (path.read_bytes() if path.is_file() else None)) == before
