"""One store object searched from many Python threads at once: each search runs with the GIL
released and changes nothing of the store, by full text or by vector, on the embedded SQLite store
and on a real Chroma server that the test run starts (ctest's fixture writes its address)."""
import os
import threading
import uuid

import pytest

from qavo_vodoziv.indexer import VectorDBIndexer, embedding
from qavo_vodoziv.indexer.stores import ChromaDataStore, SQLiteDataStore

THREADS = 8
SEARCHES = 12
WORDS = ["rain", "tank", "gutter", "pipe", "roof", "filter", "valve", "pump"]


class Model:
    """A model whose vector of a text is the count of each word of WORDS in it, so that the
    nearest chunk to a question naming one word is the chunk about that word."""

    def invoke(self, inputs):
        return [[float(text.split().count(word)) + 0.01 for word in WORDS] for text in inputs]


def chroma_url():
    state = os.environ.get("QAVO_SERVER_STATE_DIR", "")
    read = lambda name: open(os.path.join(state, "chroma", name), encoding="utf-8").read().strip() \
        if state and os.path.exists(os.path.join(state, "chroma", name)) else ""
    url = read("url")
    if not url:
        why = read("skip") or "no Chroma server: run this test through ctest, whose fixture starts it"
        if os.environ.get("QAVO_TESTS_ALLOW_MISSING") == "1":
            pytest.skip(why)
        pytest.fail(why)
    return url


@pytest.fixture(autouse=True)
def model():
    embedding.register_em_invoker_provider("words", lambda name, credentials, config: Model())
    yield {"model_id": "words/m"}
    embedding.unregister_em_invoker_provider("words")


def store_settings(engine, tmp_path):
    if engine == "sqlite":
        return SQLiteDataStore, {"db_path": str(tmp_path / "s.db")}
    return ChromaDataStore, {"collection_name": "threads-" + uuid.uuid4().hex[:8], "url": chroma_url()}


@pytest.mark.parametrize("engine", ["sqlite", "chroma"])
def test_threads_search_one_store_object_and_change_nothing(engine, tmp_path, model):
    cls, settings = store_settings(engine, tmp_path)
    chunks = [{"text": f"{word} {word} water", "structure": "paragraph",
               "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                            "file_id": "a", "chunk_id": f"a-{i}", "order": i + 1}} for i, word in enumerate(WORDS)]
    answer = VectorDBIndexer().index_file_chunks(chunks, "a", em_invoker_kwargs=model, db_engine=engine,
                                                 db_config=settings)
    assert answer["success"], answer
    store = cls(**settings)  # the full-text capability only: a search sets up nothing more
    with pytest.raises(AttributeError):
        store.vector
    expected = {word: store.search(word, limit=1, em_invoker_kwargs=model)[0]["text"] for word in WORDS}
    assert expected == {word: f"{word} {word} water" for word in WORDS}

    failures, start = [], threading.Barrier(THREADS)

    def search(index):
        try:
            start.wait()
            for n in range(SEARCHES):
                word = WORDS[(index + n) % len(WORDS)]
                hits = store.search(word, limit=1, em_invoker_kwargs=model)
                if [h["text"] for h in hits] != [expected[word]]:
                    failures.append((word, hits))
                if len(store.search("water", limit=3)) != 3:
                    failures.append(("water", "not three full-text hits"))
        except Exception as e:  # a failure of a thread is the test's
            failures.append(repr(e))

    threads = [threading.Thread(target=search, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    with pytest.raises(AttributeError):
        store.vector  # no search set up a vector capability on the shared store
