#!/usr/bin/env python3
"""How soon Ctrl-C stops the library's long calls from Python: the seconds from the SIGINT sent to
a real Python process to the KeyboardInterrupt it raises, during

  - write: an indexer's write of a file of CHUNKS chunks into the SQLite store (fulltext and
    vector), sent at 0.1, 0.3, 0.5, 0.7 and 0.9 of the write as timed just before in the same
    process (a Ctrl-C that lands after the commit is counted apart, as "answered");
  - search: a search of a store of RECORDS records for all of them (vector and text), sent 0.3 s
    into it;
  - parse: TXTParser.parse of 300,000 elements, sent at a fifth of the parse.

Each case is run ROUNDS times; printed are the median, the 90th percentile and the largest delay
of each, with the length of the call it stopped and the machine's load. The tests guard the order
of events (the call stops before it commits, or answers a finished write); this measures the
speed, which a loaded machine changes.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/indexer/ctrl_c_delay.py [--rounds 5]
           [--chunks 20000] [--records 30000] [--parts write,search,parse]
Pin it with taskset on a shared machine.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

#: Registers the model "lengths" (vectors by the text's length) and answers the keywords of an
#: indexer's call on the store at `store`.
SETUP = textwrap.dedent('''
    import os, sys, time
    from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer, embedding

    class Lengths:
        def invoke(self, texts):
            return [[float(len(t)), 1.0, float(i % 7)] for i, t in enumerate(texts)]

    embedding.register_em_invoker_provider("lengths", lambda model, credentials, config: Lengths())

    def element(file_id, i, text, extra=None):
        metadata = {"source": "f.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                    "file_id": file_id, "chunk_id": f"{file_id}-{i}", "order": i + 1}
        metadata.update(extra or {})
        return {"text": f"{text} {i} " + "words about rain tanks and their valves " * 10, "structure": "paragraph",
                "metadata": metadata}

    def indexer_and_keywords(kind, store):
        kw = dict(db_engine="sqlite", db_config={"db_path": store, "timeout": 600})
        if kind == "vector":
            kw["em_invoker_kwargs"] = {"model_id": "lengths/one"}
            return VectorDBIndexer(), kw
        return FulltextDBIndexer(), kw
''')

#: Times one call ("took <seconds>"), then, once told, makes it again inside a try and prints
#: "raised <monotonic>" at its KeyboardInterrupt or "answered" when it ends first.
WRITER = SETUP + textwrap.dedent('''
    kind, store, chunks = sys.argv[1], sys.argv[2], int(sys.argv[3])
    indexer, kw = indexer_and_keywords(kind, store)
    assert indexer.index_file_chunks([element("f", i, "old") for i in range(50)], "f", **kw)["success"]
    started = time.monotonic()
    assert indexer.index_file_chunks([element("timing", i, "new") for i in range(chunks)], "timing", **kw)["success"]
    print("took", time.monotonic() - started, flush=True)
    new = [element("f", i, "new") for i in range(chunks)]
    sys.stdin.readline()
    try:
        print("go", flush=True)
        indexer.index_file_chunks(new, "f", **kw)
        print("answered", flush=True)
    except KeyboardInterrupt:
        print("raised", time.monotonic(), flush=True)
''')

SEARCHER = SETUP + textwrap.dedent('''
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    road, store, records = sys.argv[1], sys.argv[2], int(sys.argv[3])
    model = {"model_id": "lengths/one"} if road == "vector" else None
    db = SQLiteDataStore(db_path=store, read_only=True)
    started = time.monotonic()
    db.search("rain", limit=records, em_invoker_kwargs=model)
    print("took", time.monotonic() - started, flush=True)
    sys.stdin.readline()
    try:
        print("go", flush=True)
        db.search("rain", limit=records, em_invoker_kwargs=model)
        print("answered", flush=True)
    except KeyboardInterrupt:
        print("raised", time.monotonic(), flush=True)
''')

PARSER = textwrap.dedent('''
    import sys, time
    from qavo_vodoziv.parser.document import TXTParser
    meta = {"source": "f", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
    lines = [{"text": f"line {i} of a long text", "structure": "uncategorized", "metadata": dict(meta)}
             for i in range(300_000)]
    started = time.monotonic()
    TXTParser().parse(lines)
    print("took", time.monotonic() - started, flush=True)
    sys.stdin.readline()
    try:
        print("go", flush=True)
        TXTParser().parse(lines)
        print("answered", flush=True)
    except KeyboardInterrupt:
        print("raised", time.monotonic(), flush=True)
''')


def interrupt(script, args, at):
    """Runs `script`, sends SIGINT `at` (a fraction of its timed call, or seconds as ("s", n))
    after its "go"; answers (delay or None when the call answered first, the call's seconds)."""
    child = subprocess.Popen([sys.executable, "-c", script, *map(str, args)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        took = child.stdout.readline()
        if not took.startswith("took "):
            raise RuntimeError(took + child.stderr.read())
        took = float(took.split()[1])
        child.stdin.write("go\n")
        child.stdin.flush()
        assert child.stdout.readline() == "go\n"
        time.sleep(at[1] if isinstance(at, tuple) else took * at)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=600)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    words = out.split()
    if words[:1] == ["raised"]:
        return float(words[1]) - sent, took
    # Answered first: the Ctrl-C then lands in what follows, up to the interpreter's exit.
    if words[:1] == ["answered"]:
        return None, took
    raise RuntimeError(f"exit status {child.returncode}: {out[-500:]} {err[-2000:]}")


def build_store(path, records):
    """A store of `records` records, each with much metadata, with their vectors."""
    namespace = {}
    exec(SETUP, namespace)
    indexer, kw = namespace["indexer_and_keywords"]("vector", str(path))
    extra = {f"key{k}": k for k in range(100)}
    chunks = [namespace["element"]("a", i, "rain", extra) for i in range(records)]
    answer = indexer.index_chunks(chunks, batch_size=5000, **kw)
    assert answer["success"], answer


def report(name, delays, answered, calls):
    if not delays:
        print(f"{name:24s} no Ctrl-C landed inside the call ({answered} answered first)")
        return
    delays.sort()
    p90 = delays[min(len(delays) - 1, int(round(0.9 * (len(delays) - 1))))]
    print(f"{name:24s} {len(delays):3d} stops: median {statistics.median(delays) * 1000:7.1f} ms, "
          f"90th {p90 * 1000:7.1f} ms, most {delays[-1] * 1000:7.1f} ms; the call {statistics.median(calls):.2f} s"
          + (f"; {answered} answered first" if answered else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--chunks", type=int, default=20000)
    parser.add_argument("--records", type=int, default=30000)
    parser.add_argument("--parts", default="write,search,parse")
    args = parser.parse_args()
    parts = args.parts.split(",")
    print(f"load average {os.getloadavg()[0]:.1f}, {len(os.sched_getaffinity(0))} CPUs for this process")
    with tempfile.TemporaryDirectory(prefix="ctrl-c-") as tmp:
        if "write" in parts:
            for kind in ("fulltext", "vector"):
                delays, calls, answered = [], [], 0
                for r in range(args.rounds):
                    for n, fraction in enumerate((0.1, 0.3, 0.5, 0.7, 0.9)):
                        store = os.path.join(tmp, f"w-{kind}-{r}-{n}.db")
                        delay, took = interrupt(WRITER, [kind, store, args.chunks], fraction)
                        calls.append(took)
                        if delay is None:
                            answered += 1
                        else:
                            delays.append(delay)
                        for suffix in ("", "-wal", "-shm"):
                            if os.path.exists(store + suffix):
                                os.remove(store + suffix)
                report(f"write, {kind}", delays, answered, calls)
        if "search" in parts:
            store = os.path.join(tmp, "search.db")
            build_store(store, args.records)
            for road in ("vector", "text"):
                delays, calls, answered = [], [], 0
                for _ in range(args.rounds):
                    delay, took = interrupt(SEARCHER, [road, store, args.records], ("s", 0.3))
                    calls.append(took)
                    if delay is None:
                        answered += 1
                    else:
                        delays.append(delay)
                report(f"search, {road}", delays, answered, calls)
        if "parse" in parts:
            delays, calls, answered = [], [], 0
            for _ in range(args.rounds):
                delay, took = interrupt(PARSER, [], 0.2)
                calls.append(took)
                if delay is None:
                    answered += 1
                else:
                    delays.append(delay)
            report("parse, TXTParser", delays, answered, calls)


if __name__ == "__main__":
    main()
