"""The store's vector search from Python: it runs without the interpreter lock, and Ctrl-C stops a
long one in a real process."""
import os
import signal
import subprocess
import sys
import textwrap
import time

from qavo_vodoziv.indexer import VectorDBIndexer, embedding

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

#: Searches the store for all its records (a long answer of records with much metadata) while a
#: thread counts; Ctrl-C comes while it runs. Prints how long a tenth of that answer takes, then
#: "searching", then what became of the search and how far the thread counted meanwhile.
SEARCHER = MODEL + textwrap.dedent('''
    import sys, threading, time
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    store = SQLiteDataStore(db_path=sys.argv[1], read_only=True)
    records = int(sys.argv[2])
    started = time.monotonic()
    assert len(store.search("q", limit=records // 10, em_invoker_kwargs=MODEL)) == records // 10
    print("tenth", time.monotonic() - started, flush=True)
    ticks, done = [0], threading.Event()

    def count():
        while not done.wait(0.001):
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        print("searching", flush=True)
        store.search("q", limit=records, em_invoker_kwargs=MODEL)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", ticks[0], flush=True)
    finally:
        done.set()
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


def test_ctrl_c_stops_a_long_vector_search_within_a_second_and_other_threads_run_meanwhile(tmp_path):
    path = tmp_path / "store.db"
    build(path)
    searcher = subprocess.Popen([sys.executable, "-c", SEARCHER, str(path), str(RECORDS)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = searcher.stdout.readline()
        assert first.startswith("tenth "), (first, searcher.stderr.read())
        tenth = float(first.split()[1])
        # The whole answer takes ten times as long: well past a second after the Ctrl-C.
        assert tenth * 10 > 1.5, f"a search of {RECORDS} records takes {tenth * 10:.2f} s: too short to stop"
        assert searcher.stdout.readline() == "searching\n"
        time.sleep(0.3)
        sent = time.monotonic()
        searcher.send_signal(signal.SIGINT)
        line = searcher.stdout.readline()
        answered = time.monotonic() - sent
        out, err = searcher.communicate(timeout=60)
    finally:
        if searcher.poll() is None:
            searcher.kill()
            searcher.wait()
    assert line.startswith("interrupted "), (line, out, err)
    assert answered < 1.0, f"KeyboardInterrupt came {answered:.2f} s after the Ctrl-C"
    assert int(line.split()[1]) > 50, "the other thread hardly ran while the search held the interpreter"
    assert searcher.returncode == 0, err
