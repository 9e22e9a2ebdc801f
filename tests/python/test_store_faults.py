"""The embedded store from Python: a store that does not exist is read as missing and never made
by a read, and a path that holds no store of this library is refused as it is."""
import json
import os
import re
import sqlite3
import subprocess
import sys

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


#: Indexes 600 chunks of about 1.5 KB into a new store (argv[1]) under a file-size limit of
#: argv[2] bytes (none when 0, SIGXFSZ ignored so that a write past it fails with EFBIG), and
#: prints what it raised.
FIRST_WRITE = '''
import json, resource, signal, sys
from qavo_vodoziv.indexer import FulltextDBIndexer
path, limit = sys.argv[1], int(sys.argv[2])
if limit:
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
metadata = {"source": "big.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", "file_id": "f"}
chunks = [{"text": " ".join(f"overflow{i} pipe{j} tank{i * j}" for j in range(70)), "structure": "paragraph",
           "metadata": dict(metadata, chunk_id=f"f-{i}", order=i)} for i in range(600)]
try:
    FulltextDBIndexer().index_file_chunks(chunks, "f", db_engine="sqlite", db_config={"db_path": path})
    print(json.dumps(["no error", ""]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
'''


@pytest.fixture
def small_disk(tmp_path):
    """A file system of 256 KiB of its own (a tmpfs) at tmp_path / "disk", where one can be mounted."""
    disk = tmp_path / "disk"
    disk.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        pytest.skip(f"no small file system can be mounted here: {mounted.stderr.strip()}")
    yield disk
    subprocess.run(["umount", "-l", str(disk)], check=True)


@pytest.mark.parametrize("room", ["file-size limit", "full disk"])
def test_a_first_write_that_runs_out_of_room_names_the_store_and_leaves_no_file(tmp_path, room, request):
    folder = request.getfixturevalue("small_disk") if room == "full disk" else tmp_path / "store"
    folder.mkdir(exist_ok=True)
    store = folder / "s.db"
    limit = 400 * 1024 if room == "file-size limit" else 0
    child = subprocess.run([sys.executable, "-c", FIRST_WRITE, str(store), str(limit)], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    kind, message = json.loads(child.stdout)
    expected = "disk I/O error" if limit else "database or disk is full"
    assert kind == "RuntimeError" and message.startswith(f"{store}: ") and message.endswith(expected), message
    assert os.listdir(folder) == []
