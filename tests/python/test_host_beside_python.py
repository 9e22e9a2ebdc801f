"""The command-line host and the Python package on one store: the file ids the documentation gives,
and what a user who may not write the store is told."""
import hashlib
import os
import shutil
import sqlite3
import subprocess

import pytest

from other_user import python_as_nobody, shared_folder
from prerequisites import require

from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.parser.document import TXTParser

HOST = os.environ.get("VODOZIV_PROGRAM", "")


def host_file_id(path):
    """The id the host stores a file under, as the documentation gives it."""
    return "file_" + hashlib.sha256(os.fsencode(os.path.realpath(path))).hexdigest()[:16]


def stored(store):
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        return db.execute("SELECT file_id, chunk_id, content FROM chunks ORDER BY file_id, ord").fetchall()


def test_a_file_ingested_by_the_host_and_from_python_with_the_documented_id_is_stored_once(tmp_path):
    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    docs = tmp_path / "docs"
    docs.mkdir()
    notes = docs / "notes.txt"
    notes.write_text("".join(f"Gutters\n\nPart {i}: the gutter drains the roof into the rain tank.\n\n" for i in range(40)))
    os.symlink(docs, tmp_path / "linked")  # the id is the file's own, whichever path names it
    store = str(tmp_path / "s.db")

    host = subprocess.run([HOST, "ingest", str(tmp_path / "linked"), "--store", store], capture_output=True, text=True)
    assert host.returncode == 0, host.stdout + host.stderr
    by_host = stored(store)
    assert {row[0] for row in by_host} == {host_file_id(notes)}

    file_id = host_file_id(tmp_path / "linked" / "notes.txt")
    chunks = StructuredElementChunker().chunk(TXTParser().parse(TXTLoader().load(str(notes))), file_id=file_id)
    result = FulltextDBIndexer().index_file_chunks(chunks, file_id, db_engine="sqlite", db_config={"db_path": store})
    assert result["success"], result
    by_python = stored(store)
    assert [row[2] for row in by_python] == [c["text"] for c in chunks]
    assert {row[0] for row in by_python} == {file_id}
    hits = SQLiteDataStore(db_path=store, read_only=True).search("gutter drains", limit=100)
    assert len(hits) == len(chunks)
    assert len({h["metadata"]["chunk_id"] for h in hits}) == len(hits)

    # The Python write took out the host's mark: the host reads the file again, and its chunks
    # take the place of Python's.
    host = subprocess.run([HOST, "ingest", str(docs), "--store", store, "-v"], capture_output=True, text=True)
    assert host.returncode == 0, host.stdout + host.stderr
    assert "notes.txt: unchanged" not in host.stdout
    assert stored(store) == by_host


WRITER = '''
import sys
from qavo_vodoziv.indexer import FulltextDBIndexer
chunk = {"text": "hailstones", "structure": "paragraph",
         "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00",
                      "file_id": "f", "chunk_id": "f-0"}}
try:
    FulltextDBIndexer().index_file_chunks([chunk], "f", db_engine="sqlite", db_config={"db_path": sys.argv[1]})
except RuntimeError as e:
    print(e)
'''


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setpriv"), reason="needs root and setpriv to write as another user")
def test_a_write_by_a_user_who_may_not_write_the_store_says_why():
    with shared_folder(0o755) as folder:
        path = os.path.join(folder, "s.db")
        assert FulltextDBIndexer().index_file_chunks([], "f", db_engine="sqlite", db_config={"db_path": path})["success"]
        os.chmod(path, 0o644)
        command, env = python_as_nobody(WRITER, path)

        def write_as_nobody():
            done = subprocess.run(command, env=env, cwd="/", capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
            return done.stdout.strip()

        assert write_as_nobody() == (f"{path} is open for reading only: this user may not write it (permission denied); "
                                     "nothing can be written")
        os.chmod(path, 0o666)
        assert write_as_nobody() == (f"{path} is open for reading only: this user may not write in its folder (permission "
                                     "denied); nothing can be written")
        assert sorted(os.listdir(folder)) == ["s.db"]
