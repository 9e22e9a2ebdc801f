"""The embedded store from Python on files damaged by the test itself: no write to a damaged store
is reported as stored or changes a byte of it, every error names the store and says what to do,
and a search leaves the store's folder as it found it."""
import gc
import os
import sqlite3

import pytest

from qavo_vodoziv.indexer import FulltextDBIndexer, embedding
from qavo_vodoziv.indexer.stores import SQLiteDataStore
from qavo_vodoziv.indexer.vector import VectorDBIndexer

WORDS = "tank gutter rain water pump filter roof pipe valve flow winter frost leaves dust screen level".split()


def chunk(file_id, order, text):
    metadata = {"source": f"{file_id}.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                "file_id": file_id, "chunk_id": f"{file_id}-{order}", "order": order}
    return {"text": text, "structure": "paragraph", "metadata": metadata}


def build(path, files=6, chunks=40):
    """A store of several pages in each table, closed so that it stands alone."""
    indexer = FulltextDBIndexer()
    for f in range(files):
        texts = [" ".join(WORDS[(f * 7 + i * 3 + w) % len(WORDS)] + str((f + i + w) % 50) for w in range(60))
                 for i in range(chunks)]
        answer = indexer.index_file_chunks([chunk(f"f{f}", i, t + " rainwater") for i, t in enumerate(texts)],
                                           f"f{f}", db_engine="sqlite", db_config={"db_path": str(path)})
        assert answer["success"], answer
    del indexer
    gc.collect()
    assert sorted(os.listdir(path.parent)) == [path.name]


def root_page(path, table):
    db = sqlite3.connect(f"file:{path}?mode=ro&immutable=1", uri=True)
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    root = db.execute("SELECT rootpage FROM sqlite_master WHERE name = ?", (table,)).fetchone()[0]
    db.close()
    return page_size, root


def overwrite_fts_page(path):
    # 200 bytes over the cell pointers of the full-text index's root page, as a bad sector or a
    # stray write would leave them.
    page_size, root = root_page(path, "chunks_fts_data")
    with open(path, "r+b") as f:
        f.seek((root - 1) * page_size + 8)
        f.write(b"\xa5" * 200)


def truncate_half(path):
    os.truncate(path, os.path.getsize(path) // 2)


def zero_header(path):
    with open(path, "r+b") as f:
        f.write(bytes(100))


def folder(path):
    return {p.name: p.read_bytes() for p in sorted(path.parent.iterdir())}


def assert_names_damage(error, path):
    text = str(error)
    assert text.startswith(f"{path} is damaged ("), text
    assert text.endswith("Ingest the documents again into a new store: they, not this file, are the source of "
                         "its chunks"), text


@pytest.fixture
def vectors():
    class Model:
        async def invoke(self, inputs):
            return [[float(len(t)), 1.0] for t in inputs]

    embedding.register_em_invoker_provider("damage", lambda name, credentials, config: Model())
    yield {"em_invoker_kwargs": {"model_id": "damage/m"}}
    embedding.unregister_em_invoker_provider("damage")


@pytest.mark.parametrize("damage", [overwrite_fts_page, truncate_half, zero_header])
def test_a_damaged_store_is_never_written_and_each_error_names_it(tmp_path, vectors, damage):
    path = tmp_path / "damaged.db"
    build(path)
    damage(path)
    before = folder(path)
    note = [chunk("note", 0, "A new note about hailstones")]
    store = {"db_engine": "sqlite", "db_config": {"db_path": str(path)}}
    for write in (lambda: FulltextDBIndexer().index_file_chunks(note, "note", **store),
                  lambda: FulltextDBIndexer().index_chunks(note, **store)):
        with pytest.raises(RuntimeError) as raised:
            write()
        assert_names_damage(raised.value, path)
    # The vector indexer answers a failure of its write, and raises when the store cannot be opened.
    try:
        answer = VectorDBIndexer().index_file_chunks(note, "note", **store, **vectors)
        assert (answer["success"], answer["total"]) == (False, 0)
        assert_names_damage(answer["error_message"], path)
    except RuntimeError as raised:
        assert_names_damage(raised, path)
    for read_only in (True, False):
        with pytest.raises(RuntimeError) as raised:
            SQLiteDataStore(db_path=str(path), read_only=read_only).search("rainwater hailstones", limit=500)
        assert_names_damage(raised.value, path)
    gc.collect()
    assert folder(path) == before


def test_a_garbage_log_beside_a_sound_store_is_no_damage(tmp_path):
    # SQLite reads a log whose header is not its own as empty: the store is sound as it stands.
    path = tmp_path / "sound.db"
    build(path, files=2)
    (tmp_path / "sound.db-wal").write_bytes(bytes(range(256)) * 64)
    answer = FulltextDBIndexer().index_file_chunks([chunk("note", 0, "A new note about hailstones")], "note",
                                                   db_engine="sqlite", db_config={"db_path": str(path)})
    assert answer == {"success": True, "error_message": "", "total": 1}
    gc.collect()
    hits = SQLiteDataStore(db_path=str(path), read_only=True).search("hailstones")
    assert [h["metadata"]["chunk_id"] for h in hits] == ["note-0"]
    db = sqlite3.connect(path)
    assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    db.close()


def test_a_search_leaves_the_folder_as_it_found_it_and_a_writer_its_log(tmp_path):
    path = tmp_path / "store.db"
    build(path, files=2)
    before = folder(path)
    for read_only in (True, False):
        assert SQLiteDataStore(db_path=str(path), read_only=read_only).search("rainwater", limit=3)
        gc.collect()
        assert folder(path) == before

    # A writer at work keeps its log; a search meanwhile sees its transaction whole or not at all.
    writer = sqlite3.connect(path, isolation_level=None)
    writer.execute("BEGIN IMMEDIATE")
    writer.execute("INSERT INTO chunks (id, content, metadata) VALUES ('w', 'hailstones on the roof', '{}')")
    reader = SQLiteDataStore(db_path=str(path), read_only=True)
    assert reader.search("hailstones") == []
    writer.execute("COMMIT")
    assert [h["text"] for h in reader.search("hailstones")] == ["hailstones on the roof"]
    del reader
    gc.collect()
    assert (tmp_path / "store.db-wal").exists()
    writer.close()
    assert sorted(os.listdir(tmp_path)) == ["store.db"]


@pytest.mark.parametrize("part", ["text", "metadata"])
def test_a_record_garbled_where_sqlite_cannot_see_is_left_out_with_a_warning(tmp_path, part):
    # 200 bytes inside a long record's text, or its metadata, garbled on the disk: its pages
    # stay sound (they are overflow pages, which SQLite reads without checking), and the record
    # can no longer be decoded: that is the record's fault, as for one another program wrote so.
    # A search answers the others and warns, naming the record and why.
    path = tmp_path / "garbled.db"
    build(path, files=2)
    words = WORDS * 120
    long = chunk("long", 0, " ".join(["rainwater zqtextmark"] + words[:1500] + ["zqmiddle"] + words[1500:]))
    long["metadata"]["note"] = "a note " * 900 + "zqmiddle" + " a note" * 900
    assert FulltextDBIndexer().index_file_chunks([long], "long", db_engine="sqlite",
                                                 db_config={"db_path": str(path)})["success"]
    gc.collect()
    db = sqlite3.connect(path)
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    db.close()
    data = path.read_bytes()
    # Well inside the value's overflow pages: past the number each begins with, and within one page.
    at = data.find(f"zqmiddle {words[1500]}".encode() if part == "text" else b"zqmiddle a note")
    assert at > 0
    if at % page_size + 220 > page_size:
        at = (at // page_size + 1) * page_size + 8
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"\x9a" * 200)
    db = sqlite3.connect(path)
    assert db.execute("PRAGMA quick_check").fetchall() == [("ok",)]
    db.close()
    with pytest.warns(UserWarning) as caught:
        hits = SQLiteDataStore(db_path=str(path), read_only=True).search("rainwater zqtextmark", limit=5)
    why = "its text is not UTF-8" if part == "text" else "its metadata is not JSON"
    assert [str(w.message).split(" (")[0] for w in caught] == [f"{path}: record 'long-0' cannot be decoded"]
    assert f"cannot be decoded ({why}" in str(caught[0].message)
    # The next record found takes its place: the answer is as long as asked.
    assert len(hits) == 5 and "long-0" not in [h["metadata"]["chunk_id"] for h in hits]
