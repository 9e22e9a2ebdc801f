"""Ctrl-C during an indexer's write into the SQLite store, sent to a real Python process at several
moments: the call either answers a finished write, or raises KeyboardInterrupt with the store as it
was; a Ctrl-C that comes while the write cannot have committed (another program holds the store's
write lock) always leaves the store as it was; nothing is left beside the store once the indexer is
gone, nor after the process ends. (How soon the KeyboardInterrupt comes is measured by
bench/indexer/ctrl_c_delay.py.)"""

import os
import signal
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

CHUNKS = 20000

#: Writes a file of CHUNKS chunks once to time it ("took"), then, once the parent says so, writes
#: the file "f" (stored before with 50 chunks of other texts) anew while the parent sends Ctrl-C
#: ("go" as it begins). Prints what became of the call (a Ctrl-C that came once it had answered is
#: noted: "late"), and "settled" once a Ctrl-C would be noted so; once the parent says it has sent
#: the Ctrl-C, what stands beside the store while the indexer lives and once it is gone, and
#: whether a write after the stop succeeds.
WRITER = textwrap.dedent('''
    import gc, os, signal, sys, time
    from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer, embedding

    store, kind, chunks = sys.argv[1], sys.argv[2], int(sys.argv[3])
    folder = os.path.dirname(store)

    class Lengths:
        def invoke(self, texts):
            return [[float(len(t)), 1.0, float(i % 7)] for i, t in enumerate(texts)]

    embedding.register_em_invoker_provider("lengths", lambda model, credentials, config: Lengths())
    # The store's timeout outlasts the parent's hold on its write lock on any machine.
    kw = dict(db_engine="sqlite", db_config={"db_path": store, "timeout": 600})
    if kind == "vector":
        indexer = VectorDBIndexer()
        kw["em_invoker_kwargs"] = {"model_id": "lengths/one"}
    else:
        indexer = FulltextDBIndexer()

    def element(file_id, i, text):
        return {"text": f"{text} {i} " + "words about rain tanks and their valves " * 10, "structure": "paragraph",
                "metadata": {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                             "file_id": file_id, "chunk_id": f"{file_id}-{i}", "order": i + 1}}

    assert indexer.index_file_chunks([element("f", i, "old") for i in range(50)], "f", **kw)["success"]
    new = [element("f", i, "new") for i in range(chunks)]
    started = time.monotonic()
    assert indexer.index_file_chunks([element("timing", i, "new") for i in range(chunks)], "timing", **kw)["success"]
    print("took", time.monotonic() - started, flush=True)
    sys.stdin.readline()
    try:
        try:
            # Inside the try: a Ctrl-C sent as soon as the parent reads this line is this call's.
            print("go", flush=True)
            answer = indexer.index_file_chunks(new, "f", **kw)
            print("answered", answer["success"], answer["total"], flush=True)
            if not answer["success"]:
                print("error", repr(answer.get("error_message")), file=sys.stderr, flush=True)
        except KeyboardInterrupt:
            print("raised", flush=True)
        # A Ctrl-C that comes from here on is noted rather than raised.
        signal.signal(signal.SIGINT, lambda signum, frame: print("late", flush=True))
    except KeyboardInterrupt:
        # The Ctrl-C came after the call had answered, before the line above.
        signal.signal(signal.SIGINT, lambda signum, frame: print("late", flush=True))
        print("late", flush=True)
    print("settled", flush=True)
    # The next write waits for the parent's Ctrl-C, which must not meet it.
    sys.stdin.readline()
    print("alive", ",".join(sorted(os.listdir(folder))), flush=True)
    again = indexer.index_file_chunks([element("g", 0, "after")], "g", **kw)
    print("again", again["success"], flush=True)
    del indexer
    gc.collect()
    print("gone", ",".join(sorted(os.listdir(folder))), flush=True)
    # Alive until the parent has closed our input.
    sys.stdin.read()
''')


def rows_of(path, file_id):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute("SELECT chunk_id, substr(content, 1, 3) FROM chunks WHERE file_id = ? ORDER BY ord",
                          (file_id,)).fetchall()
    finally:
        db.close()


def run_writer(path, kind, fraction, locked=False):
    """Runs the writer and sends Ctrl-C `fraction` of its timed write after "go" (None: once the
    write has answered and the writer has settled); `locked`, this process holds the store's
    write lock from before "go" until the Ctrl-C is sent, so that the write cannot commit before
    it. Answers the writer's lines by their first word."""
    child = subprocess.Popen([sys.executable, "-c", WRITER, str(path), kind, str(CHUNKS)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    read = ""
    lock = None
    try:
        took = child.stdout.readline()
        assert took.startswith("took "), (took, child.stderr.read())
        if locked:
            lock = sqlite3.connect(str(path), timeout=600)
            lock.execute("BEGIN IMMEDIATE")
        child.stdin.write("write\n")
        child.stdin.flush()
        assert child.stdout.readline() == "go\n"
        if fraction is None:
            while not read.endswith("settled\n"):
                line = child.stdout.readline()
                assert line, (read, child.stderr.read())
                read += line
        else:
            time.sleep(float(took.split()[1]) * fraction)
        child.send_signal(signal.SIGINT)
        if lock is not None:
            lock.rollback()
            lock.close()
            lock = None
        # Sent: the writer may go on to its next write.
        child.stdin.write("sent\n")
        child.stdin.flush()
        # A generous bound, only to end a writer that hangs.
        out, err = child.communicate(timeout=600)
    finally:
        if lock is not None:
            lock.close()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, (out, err)
    return {line.split()[0]: line.split()[1:] for line in (read + out).splitlines()}


@pytest.mark.parametrize("kind", ["fulltext", "vector"])
def test_ctrl_c_during_a_write_stops_before_the_commit_or_answers_the_finished_write(tmp_path, kind):
    old = [(f"f-{i}", "old") for i in range(50)]
    new = [(f"f-{i}", "new") for i in range(CHUNKS)]
    # Ctrl-C while the store is locked: in the checks and conversion before the write, or while
    # the write waits for the lock; then while it writes, and once it has answered.
    for n, (fraction, locked) in enumerate([(0.1, True), (0.5, True), (0.9, True),
                                            (0.35, False), (0.6, False), (0.85, False), (None, False)]):
        folder = tmp_path / f"run{n}"
        folder.mkdir()
        path = folder / "s.db"
        lines = run_writer(path, kind, fraction, locked)
        assert lines["again"] == ["True"], lines
        # Nothing beside the store once the indexer is gone, and once the process ended.
        assert lines["gone"] == ["s.db"], lines
        assert sorted(os.listdir(folder)) == ["s.db"]
        rows = rows_of(path, "f")
        if locked:
            # The write could not commit before the Ctrl-C: it is stopped and undone.
            assert "raised" in lines and rows == old, (fraction, lines, rows[:2])
        elif "raised" in lines:
            # Undone, unless the Ctrl-C came in the instant between the commit and the answer,
            # where Python raises it as the call returns.
            assert rows in (old, new), f"a mix of the file's old and new chunks (at {fraction} of the write)"
        else:
            # Answered: the Ctrl-C came once the write had committed, as it does when sent once
            # the writer has settled.
            assert lines["answered"] == ["True", str(CHUNKS)], lines
            assert rows == new
    assert "answered" in lines and "raised" not in lines, lines
