#!/usr/bin/env python3
"""The OpenSearch store beside opensearch-py sending the same requests, on one real node.

    bench/servers/opensearch_pairs.py [--build DIR] [--library DIR] [--url URL] [--runs N] [--only NAME ...]
                                      [--chunks N] [--file-chunks N] [--vectors N] [--dims N]

Figures (each run alternates the library and the client, so a busy machine weighs on both):
  files     `FulltextDBIndexer.index_file_chunks` file by file (refresh "false") against
            `_delete_by_query` + `_bulk` per file from opensearch-py
  reindex   every file indexed twice at once (refresh "false"): the library, which leaves no old
            chunk, against the client's same two requests (which leave the old ones) and against
            the client with an index refresh before each delete (which does not)
  chunks    `index_chunks` of every chunk against one `helpers.streaming_bulk`, 100 a request
  vectors   p50 of one k-NN question (k 10) through `OpenSearchDataStore.search` against
            `client.search` with the same body
  search    p50 of full-text questions, with the share of questions whose top 10 is the same
Without --url a node is started (as the server tests start it) and stopped at the end. Runs
under build/venv's Python, which holds the pinned opensearch-py.
"""
import argparse
import os
import pathlib
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def reexec_in_venv(build, library):
    python = build / "venv" / "bin" / "python"
    if pathlib.Path(sys.prefix).resolve() != (build / "venv").resolve():
        env = dict(os.environ, PYTHONPATH=str(library / "python"))
        os.execve(str(python), [str(python), *sys.argv], env)


def corpus_text():
    folder = ROOT.parent / "shared" / "corpus" / "regulation_ref"
    texts = [p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.iterdir())
             if p.name.endswith((".clean.md", ".txt")) and ".raw" not in p.name]
    return " ".join(" ".join(t.split()) for t in texts)


def slices(text, n, size=1000):
    """`n` slices of about `size` bytes, cut at spaces, cycling through the text."""
    out, at = [], 0
    while len(out) < n:
        if at + size >= len(text):
            at = 0
        end = text.find(" ", at + size)
        end = len(text) if end < 0 else end
        out.append(text[at:end])
        at = end + 1
    return out


def element(text, file_id, order):
    chunk_id = f"{file_id}-c{order}-{uuid.uuid4().hex[:6]}"
    return {"text": text, "structure": "paragraph",
            "metadata": {"source": f"{file_id}.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                         "file_id": file_id, "chunk_id": chunk_id, "order": float(order), "page_number": 1}}


def spread(values):
    values = sorted(values)
    return f"median {statistics.median(values):.3f} (min {values[0]:.3f}, max {values[-1]:.3f})"


class Bench:
    def __init__(self, url, args):
        from opensearchpy import OpenSearch, helpers
        from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer, embedding
        from qavo_vodoziv.indexer.stores import OpenSearchDataStore
        self.url, self.args = url, args
        self.client = OpenSearch(url, timeout=60)
        self.helpers = helpers
        self.FulltextDBIndexer, self.VectorDBIndexer = FulltextDBIndexer, VectorDBIndexer
        self.embedding, self.OpenSearchDataStore = embedding, OpenSearchDataStore
        self.text = corpus_text()
        self.prefix = "bench-" + uuid.uuid4().hex[:6]
        # The library's own index body, so that the client writes into the same mappings.
        probe = self.index("probe")
        FulltextDBIndexer().index_chunks([element("probe", "p", 1)], **self.kw(probe))
        mapping = self.client.indices.get_mapping(index=probe)[probe]["mappings"]
        self.body = {"settings": {"index": {"knn": True}}, "mappings": mapping}

    def index(self, name):
        return f"{self.prefix}-{name}-{uuid.uuid4().hex[:6]}"

    def kw(self, index, refresh="false"):
        return {"db_engine": "opensearch", "db_config": {"url": self.url, "index_name": index, "refresh": refresh}}

    def fresh(self, name):
        index = self.index(name)
        self.client.indices.create(index=index, body=self.body)
        return index

    def count(self, index, file_id=None):
        self.client.indices.refresh(index=index)
        q = {"query": {"term": {"metadata.file_id": file_id}}} if file_id else None
        return self.client.count(index=index, body=q)["count"]

    def settle(self, index):
        """Refreshes the index and merges it into one segment, so that every question meets the same
        graph of vectors."""
        self.client.indices.refresh(index=index)
        self.client.indices.forcemerge(index=index, params={"max_num_segments": 1}, request_timeout=600)
        while self.client.indices.segments(index=index)["indices"][index]["shards"]["0"][0]["num_search_segments"] > 1:
            time.sleep(1)

    def files(self):
        n, per = self.args.chunks, self.args.file_chunks
        texts = slices(self.text, n)
        return [[element(texts[f * per + i], f"file-{f}", i + 1) for i in range(per)] for f in range(n // per)]

    def client_file(self, index, elements, file_id, refresh_first=False):
        if refresh_first:
            self.client.indices.refresh(index=index)
        self.client.delete_by_query(index=index, body={"query": {"term": {"metadata.file_id": file_id}}},
                                    params={"conflicts": "proceed", "refresh": "true"})
        actions = []
        for e in elements:
            actions.append({"index": {"_index": index, "_id": e["metadata"]["chunk_id"]}})
            actions.append({"content": e["text"], "metadata": e["metadata"]})
        answer = self.client.bulk(body=actions, params={"refresh": "false"})
        assert not answer["errors"]

    def library_files(self, index, files, twice=False):
        indexer = self.FulltextDBIndexer()
        kw = self.kw(index)
        start = time.perf_counter()
        for f, elements in enumerate(files):
            for again in ([elements, self.renamed(elements)] if twice else [elements]):
                answer = indexer.index_file_chunks(again, f"file-{f}", **kw)
                assert answer["success"], answer
        return time.perf_counter() - start

    def client_files(self, index, files, twice=False, refresh_first=False):
        start = time.perf_counter()
        for f, elements in enumerate(files):
            for again in ([elements, self.renamed(elements)] if twice else [elements]):
                self.client_file(index, again, f"file-{f}", refresh_first)
        return time.perf_counter() - start

    @staticmethod
    def renamed(elements):
        out = []
        for e in elements:
            e = {**e, "metadata": dict(e["metadata"])}
            e["metadata"]["chunk_id"] += "-again"
            out.append(e)
        return out

    def run_files(self):
        files = self.files()
        total = sum(len(f) for f in files)
        lib, peer = [], []
        for _ in range(self.args.runs):
            a, b = self.fresh("files"), self.fresh("files")
            lib.append(self.library_files(a, files))
            peer.append(self.client_files(b, files))
            assert self.count(a) == total and self.count(b) == total, (self.count(a), self.count(b))
            self.client.indices.delete(index=f"{a},{b}")
        ratios = [x / y for x, y in zip(lib, peer)]
        print(f"files: {len(files)} files of {self.args.file_chunks} chunks, refresh false, {self.args.runs} runs")
        print(f"  library s: {spread(lib)}\n  client  s: {spread(peer)}\n  ratio    : {spread(ratios)}")

    def run_reindex(self):
        files = self.files()[: max(1, self.args.chunks // self.args.file_chunks // 5)]
        total = sum(len(f) for f in files)
        lib, peer, sound = [], [], []
        left = {}
        for _ in range(self.args.runs):
            a, b, c = self.fresh("again"), self.fresh("again"), self.fresh("again")
            lib.append(self.library_files(a, files, twice=True))
            peer.append(self.client_files(b, files, twice=True))
            sound.append(self.client_files(c, files, twice=True, refresh_first=True))
            left = {"library": self.count(a), "client": self.count(b), "client with refresh": self.count(c)}
            self.client.indices.delete(index=f"{a},{b},{c}")
        print(f"reindex: {len(files)} files of {self.args.file_chunks} chunks indexed twice at once, refresh false, "
              f"{self.args.runs} runs; records left (expected {total}): {left}")
        print(f"  library                s: {spread(lib)}\n  client, same requests  s: {spread(peer)}\n"
              f"  client, refresh first  s: {spread(sound)}\n"
              f"  library / client        : {spread([x / y for x, y in zip(lib, peer)])}\n"
              f"  library / client+refresh: {spread([x / y for x, y in zip(lib, sound)])}")

    def run_chunks(self):
        elements = [e for f in self.files() for e in f]
        lib, peer = [], []
        for _ in range(self.args.runs):
            a, b = self.fresh("chunks"), self.fresh("chunks")
            start = time.perf_counter()
            assert self.FulltextDBIndexer().index_chunks(elements, **self.kw(a))["success"]
            lib.append(time.perf_counter() - start)
            start = time.perf_counter()
            actions = ({"_index": b, "_id": e["metadata"]["chunk_id"], "_source": {"content": e["text"],
                                                                                   "metadata": e["metadata"]}}
                       for e in elements)
            for ok, item in self.helpers.streaming_bulk(self.client, actions, chunk_size=100):
                assert ok, item
            peer.append(time.perf_counter() - start)
            assert self.count(a) == self.count(b) == len(elements)
            self.client.indices.delete(index=f"{a},{b}")
        print(f"chunks: {len(elements)} chunks, 100 a request, refresh false, {self.args.runs} runs")
        print(f"  library s: {spread(lib)}\n  client  s: {spread(peer)}\n"
              f"  ratio    : {spread([x / y for x, y in zip(lib, peer)])}")

    def run_vectors(self):
        rng = random.Random(7)
        dims, n = self.args.dims, self.args.vectors
        table = {}

        def unit():
            # Values a 32-bit float holds exactly, as the library sends vectors.
            v = [rng.gauss(0, 1) for _ in range(dims)]
            s = sum(x * x for x in v) ** 0.5
            return list(struct.unpack(f"{dims}f", struct.pack(f"{dims}f", *(x / s for x in v))))

        texts = slices(self.text, n, 200)
        texts = [f"{i} {t}" for i, t in enumerate(texts)]
        for t in texts:
            table[t] = unit()
        questions = [f"question {i}" for i in range(200)]
        for q in questions:
            table[q] = unit()

        class Table:
            def invoke(self, inputs):
                return [table[t] for t in inputs]

        self.embedding.register_em_invoker_provider("bench", lambda model, credentials, config: Table())
        index = self.index("vectors")
        em = {"model_id": "bench/table"}
        elements = [element(t, f"file-{i // 100}", i % 100 + 1) for i, t in enumerate(texts)]
        kw = {"em_invoker_kwargs": em, **self.kw(index)}
        assert self.VectorDBIndexer().index_chunks(elements, **kw)["success"]
        self.settle(index)
        store = self.OpenSearchDataStore(index_name=index, url=self.url)
        lib, peer = {}, {}
        for _ in range(self.args.runs):
            for q in questions:
                start = time.perf_counter()
                hits = store.search(q, 10, em_invoker_kwargs=em)
                lib.setdefault(q, []).append(time.perf_counter() - start)
                body = {"query": {"knn": {"vector": {"vector": table[q], "k": 10}}}, "size": 10}
                start = time.perf_counter()
                answer = self.client.search(index=index, body=body)
                peer.setdefault(q, []).append(time.perf_counter() - start)
                mine = [h["metadata"]["chunk_id"] for h in hits]
                theirs = [h["_id"] for h in answer["hits"]["hits"]]
                assert mine == theirs, (mine, theirs, [h["score"] for h in hits],
                                        [h["_score"] for h in answer["hits"]["hits"]])
        self.report_latency("vectors", f"{n} vectors of {dims} dimensions, k 10, {len(questions)} questions", lib,
                            peer)
        self.client.indices.delete(index=index)

    def run_search(self):
        index = self.index("search")
        elements = [e for f in self.files() for e in f]
        assert self.FulltextDBIndexer().index_chunks(elements, **self.kw(index))["success"]
        self.client.indices.refresh(index=index)
        words = [w for w in self.text.split() if w.isalpha() and len(w) > 4]
        rng = random.Random(3)
        questions = [" ".join(rng.sample(words, 3)) for _ in range(30)]
        store = self.OpenSearchDataStore(index_name=index, url=self.url)
        lib, peer, same = {}, {}, 0
        for run in range(self.args.runs * 5):
            for q in questions:
                start = time.perf_counter()
                hits = store.search(q, 10)
                lib.setdefault(q, []).append(time.perf_counter() - start)
                body = {"query": {"bool": {"must": {"match": {"content": q}}}}, "size": 10}
                start = time.perf_counter()
                answer = self.client.search(index=index, body=body)
                peer.setdefault(q, []).append(time.perf_counter() - start)
                if run == 0:
                    same += [h["metadata"]["chunk_id"] for h in hits] == [h["_id"] for h in answer["hits"]["hits"]]
        self.report_latency("search", f"{len(elements)} chunks, {len(questions)} questions, same top 10 on "
                                      f"{same} of {len(questions)}", lib, peer)
        self.client.indices.delete(index=index)

    def report_latency(self, name, what, lib, peer):
        # A median per question and run round; the figure is the median of the round medians.
        rounds = len(next(iter(lib.values())))
        lib_p50 = [statistics.median(v[r] for v in lib.values()) * 1000 for r in range(rounds)]
        peer_p50 = [statistics.median(v[r] for v in peer.values()) * 1000 for r in range(rounds)]
        print(f"{name}: {what}, {rounds} rounds")
        print(f"  library p50 ms: {spread(lib_p50)}\n  client  p50 ms: {spread(peer_p50)}\n"
              f"  ratio         : {spread([x / y for x, y in zip(lib_p50, peer_p50)])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--library", help="the build folder whose Python package is measured (default: --build)")
    parser.add_argument("--url")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--chunks", type=int, default=50000)
    parser.add_argument("--file-chunks", type=int, default=100)
    parser.add_argument("--vectors", type=int, default=20000)
    parser.add_argument("--dims", type=int, default=384)
    parser.add_argument("--only", nargs="*", default=["files", "reindex", "chunks", "vectors", "search"])
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    reexec_in_venv(build, pathlib.Path(args.library or build).resolve())
    state = None
    url = args.url
    if not url:
        state = pathlib.Path(tempfile.mkdtemp()) / "opensearch"
        state.mkdir()
        subprocess.run([str(ROOT / "scripts" / "servers" / "server-fixture"), "start", "opensearch", str(state),
                        str(build)], check=True)
        url = (state / "url").read_text().strip()
    try:
        bench = Bench(url, args)
        for name in args.only:
            getattr(bench, "run_" + name)()
            sys.stdout.flush()
    finally:
        if state:
            subprocess.run([str(ROOT / "scripts" / "servers" / "server-fixture"), "stop", "opensearch", str(state),
                            str(build)])


if __name__ == "__main__":
    main()
