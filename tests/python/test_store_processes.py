"""The embedded store as programs use it: many store objects in one process while other
processes write, no damage said where there is none, and nothing left beside a store when its
last user goes."""
import gc
import os
import sqlite3
import subprocess
import sys
import textwrap

from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore

WORDS = "tank gutter rain water pump filter roof pipe valve flow winter frost leaves dust screen level".split()
CHUNKS = 12


def text(file_id, order, round_=0):
    """The text of a chunk: the same for a file, order and round in every process."""
    seed = sum(map(ord, file_id)) * 7919 + order * 104729 + round_
    words = [WORDS[(seed >> (w % 11)) % len(WORDS)] + str((seed + w) % 89) for w in range(120)]
    return f"{file_id} part {order} round {round_}: " + " ".join(words)


#: The chunks of `file_id` as the indexer takes them (the same function in the writers' processes).
CHUNK_SOURCE = textwrap.dedent('''
    WORDS = %r
    def text(file_id, order, round_=0):
        seed = sum(map(ord, file_id)) * 7919 + order * 104729 + round_
        words = [WORDS[(seed >> (w %% 11)) %% len(WORDS)] + str((seed + w) %% 89) for w in range(120)]
        return f"{file_id} part {order} round {round_}: " + " ".join(words)

    def chunks(file_id, round_=0):
        return [{"text": text(file_id, i, round_), "structure": "paragraph",
                 "metadata": {"source": file_id + ".txt", "source_type": "txt",
                              "loaded_datetime": "2026-01-01 00:00:00", "file_id": file_id,
                              "chunk_id": f"{file_id}-{i}", "order": i}} for i in range(%d)]
''' % (WORDS, CHUNKS))
exec(CHUNK_SOURCE)

#: A writer in a process of its own: until the file `stop` appears (or for `rounds` rounds), it
#: writes each of its files again through a new indexer, while a thread of the same process
#: makes and drops store objects of the same file and searches through them. It prints the
#: number of writes it made.
WRITER = CHUNK_SOURCE + textwrap.dedent('''
    import os, sys, gc, threading
    from qavo_vodoziv.indexer import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    path, stop, rounds, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    done = threading.Event()

    def searches():
        while not done.is_set():
            for read_only in (True, False):
                SQLiteDataStore(db_path=path, read_only=read_only).search("rain water", limit=3)

    searcher = threading.Thread(target=searches)
    searcher.start()
    writes = 0
    r = 0
    try:
        while (rounds == 0 and not os.path.exists(stop)) or r < rounds:
            r += 1
            for f in files:
                answer = FulltextDBIndexer().index_file_chunks(chunks(f, r % 3), f, db_engine="sqlite",
                                                               db_config={"db_path": path})
                assert answer["success"], answer
                writes += 1
                gc.collect()
    finally:
        done.set()
        searcher.join()
    print(writes)
''')


def start_writer(path, stop, files, rounds=0):
    env = dict(os.environ)
    return subprocess.Popen([sys.executable, "-c", WRITER, str(path), str(stop), str(rounds), *files],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def finish(writer):
    out, err = writer.communicate(timeout=600)
    assert writer.returncode == 0, err
    return int(out.strip())


def write_files(path, files):
    indexer = FulltextDBIndexer()
    for f in files:
        assert indexer.index_file_chunks(chunks(f), f, db_engine="sqlite", db_config={"db_path": str(path)})["success"]
    del indexer
    gc.collect()


def assert_whole(path, files):
    """PRAGMA integrity_check answers ok, and each file's chunks are those of one of its writes,
    all of the same write."""
    gc.collect()
    db = sqlite3.connect(path)
    try:
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        db.execute("INSERT INTO chunks_fts(chunks_fts) VALUES ('integrity-check')")  # raises on a fault
        for f in files:
            rows = db.execute("SELECT content FROM chunks WHERE file_id = ? ORDER BY ord", (f,)).fetchall()
            assert [r[0] for r in rows] in [[text(f, i, r) for i in range(CHUNKS)] for r in range(3)], f
    finally:
        db.close()


def test_new_store_objects_search_while_another_process_writes_and_find_no_damage(tmp_path):
    # A store object held idle while a new one is made for each search: each new one reads the
    # store's header, and must not take the process's locks on the file away from the others.
    path = tmp_path / "store.db"
    files = [f"f{i}" for i in range(8)]
    write_files(path, files)
    held = SQLiteDataStore(db_path=str(path), read_only=True)
    stop = tmp_path / "stop"
    writer = start_writer(path, stop, files)
    failures, searches = [], 0
    try:
        while searches < 600:
            try:
                hits = SQLiteDataStore(db_path=str(path), read_only=True).search("rain water pump", limit=5)
                assert len(hits) == 5
                for hit in hits:
                    f, order = hit["metadata"]["file_id"], hit["metadata"]["order"]
                    assert hit["text"] in [text(f, order, r) for r in range(3)]
            except Exception as error:  # every failure is counted and shown
                failures.append(repr(error))
            searches += 1
    finally:
        stop.touch()
        writes = finish(writer)
    assert failures == [], f"{len(failures)} of {searches} searches failed, the first: {failures[0]}"
    assert writes > len(files), "the other process wrote too little to test anything"
    del held
    assert_whole(path, files)


def test_two_processes_write_one_store_while_making_and_dropping_store_objects(tmp_path):
    path = tmp_path / "store.db"
    mine, theirs = [f"a{i}" for i in range(4)], [f"b{i}" for i in range(4)]
    write_files(path, mine + theirs)
    stop = tmp_path / "never"
    writers = [start_writer(path, stop, mine, rounds=20), start_writer(path, stop, theirs, rounds=20)]
    assert [finish(w) for w in writers] == [80, 80]
    assert_whole(path, mine + theirs)
    assert sorted(os.listdir(tmp_path)) == ["store.db"]


def test_a_process_that_wrote_leaves_its_store_alone_when_it_ends(tmp_path):
    # The indexers keep their stores open; their connections close, and fold their log, when
    # the interpreter exits, whichever indexer wrote.
    path = tmp_path / "store.db"
    program = CHUNK_SOURCE + textwrap.dedent('''
        import sys
        from qavo_vodoziv.indexer import FulltextDBIndexer, embedding
        from qavo_vodoziv.indexer.vector import VectorDBIndexer

        class Model:
            async def invoke(self, inputs):
                return [[float(len(t)), 1.0] for t in inputs]

        embedding.register_em_invoker_provider("exit", lambda name, credentials, config: Model())
        store = {"db_engine": "sqlite", "db_config": {"db_path": sys.argv[1]}}
        vectors = VectorDBIndexer()
        assert vectors.index_file_chunks(chunks("v"), "v", em_invoker_kwargs={"model_id": "exit/m"}, **store)["success"]
        fulltext = FulltextDBIndexer()
        assert fulltext.index_file_chunks(chunks("f"), "f", **store)["success"]
    ''')
    done = subprocess.run([sys.executable, "-c", program, str(path)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert sorted(os.listdir(tmp_path)) == ["store.db"]
    assert_whole(path, ["v", "f"])


def test_the_last_user_of_a_store_leaves_nothing_beside_it(tmp_path):
    # A search that starts while a writer has the store open reads through the writer's log,
    # and ends after the writer: it is the store's last user, and leaves the store alone.
    path = tmp_path / "store.db"
    write_files(path, ["f0"])
    writer = sqlite3.connect(path, isolation_level=None)
    writer.execute("SELECT count(*) FROM chunks").fetchall()
    assert (tmp_path / "store.db-wal").exists() and (tmp_path / "store.db-shm").exists()
    reader = SQLiteDataStore(db_path=str(path), read_only=True)
    assert reader.search("rain water", limit=2)
    writer.close()
    assert (tmp_path / "store.db-wal").exists()
    del reader
    gc.collect()
    assert sorted(os.listdir(tmp_path)) == ["store.db"]
