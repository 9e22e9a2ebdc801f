"""The store's vector search from Python: it runs without the interpreter lock, Ctrl-C stops a
long one in a real process, a model's vectors that the store could not rank are refused naming
their file's write, and records another program moved are found."""
import contextlib
import os
import signal
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

from qavo_vodoziv.indexer import VectorDBIndexer, embedding
from qavo_vodoziv.indexer.stores import SQLiteDataStore

RECORDS = 30000

#: Vectors by the text's length, through a model registered as "lengths".
MODEL = textwrap.dedent('''
    from qavo_vodoziv.indexer import embedding

    class Model:
        async def invoke(self, inputs):
            return [[1.0, float(len(t) % 7), 0.5] for t in inputs]

    embedding.register_em_invoker_provider("lengths", lambda name, credentials, config: Model())
    MODEL = {"model_id": "lengths/m"}
''')

#: Searches the store for all its records (a long answer of records with much metadata) by
#: vector, or with "text" by the word they all hold, while a thread counts; Ctrl-C comes while it
#: runs. Prints how long a tenth of that answer takes, then "searching", "ticked" once the other
#: thread has counted twenty times since the search began, and then what became of the search:
#: "finished", or "interrupted" with how far the thread counted and how the search's call ended
#: (c_exception: it raised from inside, stopped before its end; nothing, or c_return: it answered,
#: and the KeyboardInterrupt came after it, at the first Python code it met).
SEARCHER = MODEL + textwrap.dedent('''
    import sys, threading, time
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    store = SQLiteDataStore(db_path=sys.argv[1], read_only=True)
    records = int(sys.argv[2])
    if sys.argv[3] == "text":
        MODEL = None
    started = time.monotonic()
    assert len(store.search("record", limit=records // 10, em_invoker_kwargs=MODEL)) == records // 10
    print("tenth", time.monotonic() - started, flush=True)
    ticks, done, begun, ended = [0], threading.Event(), threading.Event(), []

    def count():
        begun.wait()
        while not done.wait(0.001):
            ticks[0] += 1
            if ticks[0] == 20:
                print("ticked", flush=True)

    def profile(frame, event, arg):
        if getattr(arg, "__name__", None) == "search":
            if event == "c_call":
                begun.set()
            elif event in ("c_return", "c_exception"):
                ended.append(event)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        print("searching", flush=True)
        sys.setprofile(profile)
        store.search("record", limit=records, em_invoker_kwargs=MODEL)
        sys.setprofile(None)
        print("finished", flush=True)
    except KeyboardInterrupt:
        sys.setprofile(None)
        print("interrupted", ticks[0], ",".join(ended), flush=True)
    finally:
        done.set()
        begun.set()
        counter.join()
''')


def build(path):
    exec(MODEL, namespace := {})
    extra = {f"key{k}": k for k in range(300)}
    chunks = [{"text": f"record {i}", "structure": "paragraph",
               "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                            "file_id": "a", "chunk_id": f"a-{i}", "order": i, **extra}} for i in range(RECORDS)]
    try:
        answer = VectorDBIndexer().index_chunks(chunks, db_engine="sqlite", db_config={"db_path": str(path)},
                                                em_invoker_kwargs=namespace["MODEL"], batch_size=5000)
    finally:
        embedding.unregister_em_invoker_provider("lengths")
    assert answer["success"], answer


@pytest.fixture(scope="module")
def long_store(tmp_path_factory):
    path = tmp_path_factory.mktemp("long") / "store.db"
    build(path)
    return path


@pytest.mark.parametrize("road", ["vector", "text"])
def test_ctrl_c_stops_a_long_search_and_other_threads_run_meanwhile(long_store, road):
    # How soon the KeyboardInterrupt comes is measured by bench/indexer/ctrl_c_delay.py.
    path = long_store
    searcher = subprocess.Popen([sys.executable, "-c", SEARCHER, str(path), str(RECORDS), road],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = searcher.stdout.readline()
        assert first.startswith("tenth "), (first, searcher.stderr.read())
        tenth = float(first.split()[1])
        # The whole answer takes ten times as long: far longer than twenty counts of the thread.
        assert tenth * 10 > 1.5, f"a search of {RECORDS} records takes {tenth * 10:.2f} s: too short to stop"
        assert searcher.stdout.readline() == "searching\n"
        # The other thread counts while the search runs, before the Ctrl-C.
        ticked = searcher.stdout.readline()
        assert ticked == "ticked\n", ("the other thread hardly ran while the search held the interpreter", ticked)
        searcher.send_signal(signal.SIGINT)
        # A generous bound, only to end a search that hangs.
        out, err = searcher.communicate(timeout=600)
    finally:
        if searcher.poll() is None:
            searcher.kill()
            searcher.wait()
    assert out.startswith("interrupted "), (out, err)
    # Stopped inside: the call raised, rather than answering the whole search first.
    assert out.split()[2:] == ["c_exception"], out
    assert searcher.returncode == 0, err


def chunk_map(file_id, order, text):
    return {"text": text, "structure": "paragraph",
            "metadata": {"source": f"{file_id}.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                         "file_id": file_id, "chunk_id": f"{file_id}-{order}", "order": float(order)}}


def stored_ids(path):
    with contextlib.closing(sqlite3.connect(path)) as db:
        return [row[0] for row in db.execute("SELECT id FROM chunks ORDER BY id")]


@contextlib.contextmanager
def provider(name, vector_of):
    """A host model registered as `name`: `vector_of(text)` answers each text's vector."""
    class Model:
        async def invoke(self, inputs):
            return [vector_of(t) for t in inputs]

    embedding.register_em_invoker_provider(name, lambda model, credentials, config: Model())
    try:
        yield {"model_id": f"{name}/m"}
    finally:
        embedding.unregister_em_invoker_provider(name)


@pytest.mark.parametrize("bad, shown", [(float("nan"), "nan"), (float("-inf"), "-inf"), (1e39, "1e+39")])
def test_a_model_answering_a_vector_that_is_not_finite_fails_that_file_alone(tmp_path, bad, shown):
    path = str(tmp_path / "v.db")
    texts = {"a": ["rain tanks", "gutters"], "b": ["first flush", "the poison chunk"], "c": ["frost"]}
    with provider("poisoned", lambda t: [1.0, bad if "poison" in t else float(len(t)), 0.5]) as model:
        indexer = VectorDBIndexer()
        kw = {"em_invoker_kwargs": model, "db_engine": "sqlite", "db_config": {"db_path": path}}
        answers = {f: indexer.index_file_chunks([chunk_map(f, i, t) for i, t in enumerate(ts)], f, **kw)
                   for f, ts in texts.items()}
    assert answers["a"] == {"success": True, "error_message": "", "total": 2}
    assert answers["c"] == {"success": True, "error_message": "", "total": 1}
    assert answers["b"] == {"success": False, "total": 0, "error_message":
                            f"the embedding model 'm' answered {shown} at element 1 of the vector of input 1, "
                            "which is not a finite 32-bit float"}
    assert stored_ids(path) == ["a-0", "a-1", "c-0"]
    # The other files answer their own texts first.
    store = SQLiteDataStore(db_path=path, read_only=True)
    with provider("poisoned", lambda t: [1.0, float(len(t)), 0.5]) as model:
        assert store.search("frost", limit=1, em_invoker_kwargs=model)[0]["metadata"]["chunk_id"] == "c-0"


def test_vectors_of_another_dimension_than_the_index_are_refused_whole(tmp_path):
    path = str(tmp_path / "v.db")
    indexer = VectorDBIndexer()
    kw = {"db_engine": "sqlite", "db_config": {"db_path": path}}
    with provider("wide", lambda t: [float(len(t))] + [1.0] * 383) as model:
        assert indexer.index_chunks([chunk_map("a", i, f"text {i}") for i in range(3)], em_invoker_kwargs=model, **kw)["success"]
    with provider("narrow", lambda t: [float(len(t))] + [1.0] * 255) as model:
        answer = indexer.index_chunks([chunk_map("b", i, f"text {i}") for i in range(250)], em_invoker_kwargs=model,
                                      batch_size=100, **kw)
        assert answer == {"success": False, "total": 0, "error_message":
                          "the vector of chunk 'b-0' has 256 dimensions, and the vectors of index 'chunks' have 384; "
                          "nothing of this write is stored"}
        assert stored_ids(path) == ["a-0", "a-1", "a-2"]
    store = SQLiteDataStore(db_path=path, read_only=True)
    with provider("narrower", lambda t: [1.0] * 128) as model:
        with pytest.raises(ValueError, match=r"^the question's vector has 128 dimensions, "
                                             r"and the vectors of index 'chunks' have 384$"):
            store.search("text", limit=3, em_invoker_kwargs=model)


def test_a_record_another_program_moved_to_rowid_zero_is_found_by_its_vector(tmp_path):
    path = str(tmp_path / "v.db")
    vector_of = lambda t: [float(len(t)), float(t.count("a")), 1.0]
    texts = ["a", "bb", "ccc ccc", "dddd aaaa", "eeeee"]
    with provider("counted", vector_of) as model:
        assert VectorDBIndexer().index_chunks([chunk_map("f", i, t) for i, t in enumerate(texts)], em_invoker_kwargs=model,
                                              db_engine="sqlite", db_config={"db_path": path})["success"]
        with contextlib.closing(sqlite3.connect(path)) as db, db:
            db.execute("UPDATE chunks SET rid = 0 WHERE id = 'f-3'")
        store = SQLiteDataStore(db_path=path, read_only=True)
        hits = store.search("dddd aaaa", limit=2, em_invoker_kwargs=model)
    assert hits[0]["metadata"]["chunk_id"] == "f-3"
    assert hits[0]["score"] == pytest.approx(1.0)
    with contextlib.closing(sqlite3.connect(path)) as db:
        assert db.execute("SELECT rid FROM chunks WHERE id = 'f-3'").fetchall() == [(0,)]
