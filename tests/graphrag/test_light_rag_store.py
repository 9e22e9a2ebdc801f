"""The LightRAG indexer over the real LightRAG library with its local file storage, driven by
scripted model and embedding functions."""

import asyncio
import re

import numpy as np
import pytest

from lightrag.utils import Tokenizer

from qavo_vodoziv.indexer.graph import LightRAGGraphRAGIndexer
from qavo_vodoziv.platform.qavo_datastore.graph_data_store.light_rag_data_store import LightRAGDataStore
from scripted_models import names_in, vector


class Characters:
    """One token per character: LightRAG's own tokenizer would download its tables."""

    def encode(self, content):
        return [ord(c) for c in content]

    def decode(self, tokens):
        return "".join(chr(t) for t in tokens)


async def scripted_llm(prompt, system_prompt=None, history_messages=None, **kwargs):
    text = prompt.split("---Input Text---")[-1]
    lines = [f"entity<|#|>{name}<|#|>person<|#|>{name} appears in the text." for name in names_in(text)]
    return "\n".join(lines + ["<|COMPLETE|>"])


EMBEDDING = {"down": False}


async def scripted_embedding(texts):
    if EMBEDDING["down"]:
        raise RuntimeError("embedding service unavailable")
    return np.array([vector(t) for t in texts])


@pytest.fixture
def store(tmp_path):
    # LightRAG shares a workspace's data among its instances in a process: each test has its own.
    store = LightRAGDataStore(tmp_path / "rag", scripted_llm, scripted_embedding, embedding_dim=8,
                              tokenizer=Tokenizer("characters", Characters()), workspace=tmp_path.name)
    yield store
    run(store.finalize())


def run(coroutine):
    """Runs a store coroutine on this thread's loop (one made when a host's asyncio.run left none)."""
    try:
        loop = asyncio.get_event_loop()
    except RuntimeError:
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
    return loop.run_until_complete(coroutine)


def labels(store):
    return set(run(store.instance.chunk_entity_relation_graph.get_all_labels()))


def test_indexes_records_and_deletes_by_file_and_by_chunk(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    answer = indexer.index_file_chunks(
        [make_chunk("c1", "Zorblat met Quixel."), make_chunk("c2", "Mordane stayed home.")], file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 2}
    assert {"Zorblat", "Quixel", "Mordane", "qavo-file:f1", "qavo-chunk:c1", "qavo-chunk:c2"} <= labels(store)

    # One chunk by its id alone: its entity goes, the other chunk's stay.
    assert indexer.delete_chunk("c2", "another-file") == {"success": True, "error_message": ""}
    assert "Mordane" not in labels(store) and "Zorblat" in labels(store)

    assert indexer.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    assert labels(store) == set()


def test_reindexing_a_file_adds_to_what_it_holds(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    indexer.index_file_chunks([make_chunk("c1", "Zorblat met Quixel.")], file_id="f1")
    indexer.index_file_chunks([make_chunk("c2", "Vextor arrived.")], file_id="f1")
    assert {"Zorblat", "Vextor"} <= labels(store)
    indexer.delete_file_chunks("f1")
    assert labels(store) == set()


def test_a_failed_file_record_leaves_no_orphan_chunk(store, make_chunk):
    class BrokenRecord(type(store)):
        async def map_file_id_to_chunk_ids_using_graph(self, file_id, chunk_ids):
            raise RuntimeError("graph is read-only")

    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.index_file_chunks([make_chunk("c0", "Vextor waited.")], file_id="f0")["success"]
    store.__class__ = BrokenRecord
    answer = indexer.index_file_chunks([make_chunk("c1", "Zorblat met Quixel.")], file_id="f1")
    assert answer == {"success": False, "error_message": "graph is read-only", "total": 0}
    status = run(store.instance.doc_status.get_by_ids(["c0", "c1"]))
    assert status[0] is not None and status[1] is None  # the other file's chunk stays
    assert "Zorblat" not in labels(store) and "Vextor" in labels(store)


def text_of(store, chunk_id):
    held = run(store.held_chunks([chunk_id])).get(chunk_id)
    return held and held["text"]


def test_indexing_a_chunk_again_replaces_its_text(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.index_file_chunks([make_chunk("c", "Zorblat met Quixel.")], file_id="f1")["success"]
    answer = indexer.index_file_chunks([make_chunk("c", "Mordane stayed home.")], file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 1}
    assert text_of(store, "c") == "Mordane stayed home."
    assert "Mordane" in labels(store) and "Zorblat" not in labels(store)
    indexer.delete_file_chunks("f1")
    assert labels(store) == set()


def test_a_failed_reindex_keeps_the_chunks_indexed_before(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.index_file_chunks([make_chunk("c", "Zorblat met Quixel.")], file_id="f1")["success"]
    EMBEDDING["down"] = True
    try:
        answer = indexer.index_file_chunks([make_chunk("c", "Mordane stayed home.")], file_id="f1")
    finally:
        EMBEDDING["down"] = False
    assert answer["success"] is False and answer["total"] == 0
    assert text_of(store, "c") == "Zorblat met Quixel."
    assert {"Zorblat", "Quixel", "qavo-file:f1", "qavo-chunk:c"} <= labels(store)

    # Once the service is back, the same call replaces the text, and deleting the file leaves
    # nothing behind.
    answer = indexer.index_file_chunks([make_chunk("c", "Mordane stayed home.")], file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 1}
    assert text_of(store, "c") == "Mordane stayed home."
    assert "Mordane" in labels(store) and "Zorblat" not in labels(store)
    assert indexer.delete_file_chunks("f1")["success"]
    assert labels(store) == set()


def documents(store):
    """The documents LightRAG holds, by id, with their states."""
    from lightrag.base import DocStatus

    held = run(store.instance.doc_status.get_docs_by_statuses(list(DocStatus)))
    return {doc_id: _state_of(status) for doc_id, status in held.items()}


def _state_of(status):
    state = status.get("status") if isinstance(status, dict) else status.status
    return getattr(state, "value", state)


@pytest.mark.parametrize("clean_up", ["index_the_old_texts_again", "delete_the_file"])
def test_what_a_failed_reindex_left_goes_at_the_next_call_or_with_its_file(store, make_chunk, clean_up):
    indexer = LightRAGGraphRAGIndexer(store)
    before = [make_chunk("c1", "Zorblat met Quixel."), make_chunk("c2", "Mordane stayed home.")]
    assert indexer.index_file_chunks(before, file_id="f1")["success"]
    EMBEDDING["down"] = True
    try:
        # The new texts name entities the old ones hold: deleting them means rebuilding those.
        answer = indexer.index_file_chunks([make_chunk("c1", "Zorblat met Vextor."), make_chunk("c2", "Mordane met Vextor.")],
                                           file_id="f1")
    finally:
        EMBEDDING["down"] = False
    assert answer["success"] is False
    # LightRAG needs the embedding service to delete a document: the new texts stay for now.
    assert sorted(documents(store).values()) == ["failed", "failed", "processed", "processed"]

    if clean_up == "index_the_old_texts_again":
        assert indexer.index_file_chunks(before, file_id="f1") == {"success": True, "error_message": "", "total": 2}
        assert documents(store) == {"c1": "processed", "c2": "processed"}
        assert "Vextor" not in labels(store)
        assert not [t for t in found_texts(store, "Zorblat met Vextor.") if "Vextor" in t]
        assert indexer.delete_file_chunks("f1")["success"]
    else:
        assert indexer.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    assert documents(store) == {} and labels(store) == set()


def found_texts(store, query):
    """The chunk texts LightRAG's vector search finds for a query (no model is asked)."""
    from lightrag import QueryParam

    context = run(store.instance.aquery(query, param=QueryParam(mode="naive", only_need_context=True,
                                                                  enable_rerank=False)))
    return re.findall(r'"content": "([^"]*)"', context or "")


def test_chunks_with_one_text_are_each_stored_and_stay_findable_until_the_last_goes(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    elucidation = "Cukup jelas. Mordane stayed home."
    answer = indexer.index_file_chunks([make_chunk("a", "Zorblat met Quixel."), make_chunk("b", elucidation),
                                        make_chunk("c", elucidation)], file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 3}
    assert indexer.index_file_chunks([make_chunk("x", elucidation)], file_id="f2")["success"]
    assert [text_of(store, c) for c in ("b", "c", "x")] == [elucidation] * 3
    assert found_texts(store, elucidation).count(elucidation) == 1  # LightRAG holds the text once

    # Deleting some of the chunks leaves the text to the others; the last one takes it along.
    for delete in (lambda: indexer.delete_chunk("b", "f1"), lambda: indexer.delete_file_chunks("f1")):
        assert delete()["success"]
        assert text_of(store, "x") == elucidation
        assert elucidation in found_texts(store, elucidation) and "Mordane" in labels(store)
    assert text_of(store, "c") is None and "Zorblat" not in labels(store)
    assert indexer.delete_file_chunks("f2")["success"]
    assert labels(store) == set() and found_texts(store, elucidation) == []


def test_chunks_indexed_again_onto_each_others_texts_keep_them(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    zorblat, mordane = "Zorblat met Quixel.", "Mordane stayed home."
    assert indexer.index_file_chunks([make_chunk("a", zorblat), make_chunk("b", mordane)], file_id="f1")["success"]
    # The two texts change places: each chunk takes the document the other one held.
    answer = indexer.index_file_chunks([make_chunk("a", mordane), make_chunk("b", zorblat)], file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 2}
    assert (text_of(store, "a"), text_of(store, "b")) == (mordane, zorblat)
    # A text LightRAG stores cleaned (outer white space dropped) is the same text indexed again.
    assert indexer.index_file_chunks([make_chunk("c", " Vextor arrived. ")], file_id="f2")["success"]
    assert indexer.index_file_chunks([make_chunk("c", " Vextor arrived. ")], file_id="f2")["success"]
    indexer.delete_chunk("a", "f1")
    assert text_of(store, "b") == zorblat and "Mordane" not in labels(store)
    indexer.delete_file_chunks("f1")
    indexer.delete_file_chunks("f2")
    assert labels(store) == set()


def test_repeated_chunk_ids_are_refused_before_anything_is_written(store, make_chunk):
    indexer = LightRAGGraphRAGIndexer(store)
    answer = indexer.index_file_chunks([make_chunk("a", "Zorblat met Quixel."), make_chunk("b", "Vextor arrived."),
                                        make_chunk("a", "Mordane stayed home.")], file_id="f1")
    assert answer == {"success": False, "error_message": "Chunk ids must be unique within one call; repeated: ['a']",
                      "total": 0}
    assert labels(store) == set()


def test_works_for_a_host_whose_event_loop_runs(tmp_path, make_chunk):
    # LightRAG binds a workspace's pipeline to the loop that first ran it, process-wide: this
    # store has a workspace of its own, apart from the stores the other tests drive.
    store = LightRAGDataStore(tmp_path / "rag", scripted_llm, scripted_embedding, embedding_dim=8,
                              tokenizer=Tokenizer("characters", Characters()), workspace="async_host")

    async def host():
        indexer = LightRAGGraphRAGIndexer(store)
        first = indexer.index_file_chunks([make_chunk("c1", "Zorblat met Quixel.")], file_id="f1")
        again = indexer.index_file_chunks([make_chunk("c1", "Vextor arrived.")], file_id="f1")
        return first, again, indexer.delete_file_chunks("f1")

    first, again, deleted = asyncio.run(host())
    assert first == again == {"success": True, "error_message": "", "total": 1}
    assert deleted == {"success": True, "error_message": ""}
