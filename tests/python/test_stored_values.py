"""Metadata another program wrote into the store, read back on every road exactly as Python's
json.loads reads it (integers of any size, the rare forms of JSON), metadata that is no map left
out with a warning, and a patch that leaves every byte it does not name as it was written."""
import contextlib
import json
import os
import sqlite3
import subprocess
import sys
import warnings

from prerequisites import require

from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer, embedding
from qavo_vodoziv.indexer.stores import SQLiteDataStore

HOST = os.environ.get("VODOZIV_PROGRAM", "")
HEAD = '"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", "file_id": "f"'
HUGE = "7" * 5000  # past the 4,300 digits Python's json reads by default

#: The rest of each record's metadata, as JSON text another program wrote (after its head).
TRICKY = {
    "nul": r'"s": "a\u0000b"',
    "pair": r'"s": "\ud83d\ude00 \uD834\uDD1E"',
    "raw": '"s": "😀 𝄞 é 日本"',
    "slash": r'"s": "a\/b\\c"',
    "escapes": r'"s": "\"\b\f\n\r\t\u001f\u007f"',
    "edges": r'"e": ["\u007F", "\u0080", "\u07FF", "\u07ff", "\u0800", "\uFFFF", "߿", "ࠀ"]',
    "mega": '"s": "' + "x" * (1 << 20) + '"',
    "max": '"f": 1e308, "g": 1.7976931348623157e308',
    "tiny": '"f": 5e-324, "g": 1e-400',
    "zero": '"f": -0.0, "g": 0.0',
    "ones": '"a": 1.0, "b": 1, "c": 1E2, "d": 2.5e+3',
    "duplicates": '"k": 1, "x": 0, "k": [2], "k": {"last": true}',
    "quoted": r'"\"q\"": 1, "a\\b": 2, "": 3, "caf\u00e9": 4, "café": 5',
    "deep": '"d": ' + "[" * 900 + "7" + "]" * 900,
    "big": '"n": 1180591620717411303424, "m": -1180591620717411303424',
    "low": '"n": -9223372036854775809, "m": -9223372036854775808',
    "past": '"n": 18446744073709551616, "m": 18446744073709551615, "o": 9223372036854775808',
    "nested": '"l": [99999999999999999999999999999999999999, {"x": 340282366920938463463374607431768211456}]',
    "huge": f'"n": {HUGE}, "m": -{HUGE}',
    "spaced": ' \t"sp" \n:\r\n[ 1 ,\t2 ] , "x" :{ } ',
    "page": '"page_number": 1180591620717411303424, "title": "Big pages"',
}


def metadata_text(chunk_id, order, rest):
    return "{" + HEAD + f', "chunk_id": "{chunk_id}", "order": {order}, ' + rest + "}"


def loads(text):
    """json.loads of a stored text, past Python's default limit on an integer's digits too."""
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        return json.loads(text)
    finally:
        sys.set_int_max_str_digits(limit)


def same(a, b):
    """True when `a` and `b` are the same value down to each type, float's sign and key order."""
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        if type(x) is not type(y):
            return False
        if isinstance(x, dict):
            if list(x) != list(y):
                return False
            stack.extend((x[k], y[k]) for k in x)
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif isinstance(x, float):
            if x.hex() != y.hex():
                return False
        elif x != y:
            return False
    return True


@contextlib.contextmanager
def model():
    """A host model that gives every text the same direction, so that a vector search answers
    every record."""
    class Model:
        async def invoke(self, inputs):
            return [[1.0, 0.5, 0.25] for _ in inputs]

    embedding.register_em_invoker_provider("same", lambda name, credentials, config: Model())
    try:
        yield {"model_id": "same/m"}
    finally:
        embedding.unregister_em_invoker_provider("same")


def store_written_over(tmp_path, records):
    """A store whose records (with vectors) the library wrote, one per name of `records`, each
    then given its metadata text by another program through Python's sqlite3."""
    path = str(tmp_path / "s.db")
    chunks = [{"text": f"hailstones {name}", "structure": "paragraph",
               "metadata": {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                            "file_id": "f", "chunk_id": name, "order": i}} for i, name in enumerate(records)]
    with model() as m:
        answer = VectorDBIndexer().index_file_chunks(chunks, "f", em_invoker_kwargs=m, db_engine="sqlite",
                                                     db_config={"db_path": path})
    assert answer["success"], answer
    with contextlib.closing(sqlite3.connect(path)) as db, db:
        for name, text in records.items():
            db.execute("UPDATE chunks SET metadata = ? WHERE id = ?", (text, name))
    return path


def stored_text(path, chunk_id):
    with contextlib.closing(sqlite3.connect(path)) as db:
        return db.execute("SELECT metadata FROM chunks WHERE id = ?", (chunk_id,)).fetchone()[0]


def left_out(caught):
    return sorted(str(w.message) for w in caught)


def test_metadata_another_program_wrote_comes_back_as_json_loads_reads_it_on_every_road(tmp_path):
    records = {name: metadata_text(name, i, rest) for i, (name, rest) in enumerate(TRICKY.items())}
    path = store_written_over(tmp_path, records)
    expected = {name: loads(text) for name, text in records.items()}
    config = {"db_engine": "sqlite", "db_config": {"db_path": path}}
    store = SQLiteDataStore(db_path=path, read_only=True)
    indexer = FulltextDBIndexer()
    with model() as m, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        roads = {
            "search": {h["metadata"]["chunk_id"]: h["metadata"] for h in store.search("hailstones", limit=50)},
            "vector search": {h["metadata"]["chunk_id"]: h["metadata"]
                              for h in store.search("hailstones", limit=50, em_invoker_kwargs=m)},
            "get_chunk": {name: indexer.get_chunk(name, "f", **config)["metadata"] for name in records},
            "get_file_chunks": {c["metadata"]["chunk_id"]: c["metadata"]
                                for c in indexer.get_file_chunks("f", page=0, size=50, **config)["chunks"]},
        }
    assert left_out(caught) == []
    for road, answered in roads.items():
        assert sorted(answered) == sorted(records), road
        for name, metadata in answered.items():
            assert same(metadata, expected[name]), f"{road}: {name}"
    assert roads["search"]["huge"]["n"] == loads(HUGE) and roads["search"]["huge"]["m"] == -loads(HUGE)

    # The host prints a page number of any size as it is stored.
    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    host = subprocess.run([HOST, "search", path, "hailstones", "page", "--limit", "1"], capture_output=True, text=True)
    assert host.returncode == 0, host.stderr
    assert host.stdout.startswith("1. f.txt, page 1180591620717411303424 - Big pages  (score "), host.stdout


def test_metadata_that_is_no_map_is_left_out_with_a_warning_on_every_road(tmp_path):
    records = {"good": metadata_text("good", 0, '"k": 1'),
               "listed": "[" + metadata_text("listed", 1, '"k": 2') + "]",
               "text": '"hailstones"',
               "number": "12"}
    path = store_written_over(tmp_path, records)
    config = {"db_engine": "sqlite", "db_config": {"db_path": path}}
    store = SQLiteDataStore(db_path=path, read_only=True)
    indexer = FulltextDBIndexer()
    said = [f"{path}: record '{name}' cannot be decoded (it is no element: argument after ** must be a mapping, "
            f"not {kind}); it was left out" for name, kind in [("listed", "list"), ("number", "int"), ("text", "str")]]
    with model() as m:
        for road, read in [
            ("search", lambda: [h["metadata"]["chunk_id"] for h in store.search("hailstones", limit=10)]),
            ("vector search", lambda: [h["metadata"]["chunk_id"]
                                       for h in store.search("hailstones", limit=10, em_invoker_kwargs=m)]),
            ("get_file_chunks", lambda: [c["metadata"]["chunk_id"]
                                         for c in indexer.get_file_chunks("f", page=0, size=10, **config)["chunks"]]),
            ("get_chunk", lambda: [name for name in records if indexer.get_chunk(name, "f", **config) is not None]),
        ]:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                assert read() == ["good"], road
            assert left_out(caught) == said, road
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        assert indexer.get_file_chunks("f", page=0, size=10, **config)["pagination"]["total_chunks"] == 1

    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    host = subprocess.run([HOST, "search", path, "hailstones"], capture_output=True, text=True)
    assert host.returncode == 0, host.stderr
    assert host.stdout.startswith("1. f.txt  (score ") and "\n2. " not in host.stdout and "unknown file" not in host.stdout
    assert sorted(line for line in host.stderr.splitlines() if "left out" in line) == [f"warning: {s}" for s in said]


def test_a_patch_leaves_every_byte_it_does_not_name_as_it_was_written(tmp_path):
    records = {name: metadata_text(name, i, rest) for i, (name, rest) in enumerate(TRICKY.items())}
    records["listed"] = "[" + metadata_text("listed", 99, '"k": 2') + "]"
    path = store_written_over(tmp_path, records)
    config = {"db_engine": "sqlite", "db_config": {"db_path": path}}
    indexer = FulltextDBIndexer()
    for name, before in records.items():
        with warnings.catch_warnings(record=True):
            warnings.simplefilter("always")
            answer = indexer.update_chunk_metadata(name, "f", {"other_key": 7}, **config)
        after = stored_text(path, name)
        if name == "listed":  # no element: not found, and left as it was
            assert answer["success"] is False and after == before
            continue
        assert answer == {"success": True, "error_message": ""}, name
        close = before.rindex("}")
        assert after == before[:close] + ',"other_key":7' + before[close:], name
        assert same(loads(after), {**loads(before), "other_key": 7}), name

    # A key the patch names is set in its first place, its later copies gone; the others stay.
    indexer.update_chunk_metadata("duplicates", "f", {"k": 1180591620717411303424}, **config)
    assert stored_text(path, "duplicates") == metadata_text("duplicates", 11, '"k": 1180591620717411303424, "x": 0')[:-1] + \
        ',"other_key":7}'
