"""The LightRAG indexer over the real LightRAG library with its local file storage, driven by
scripted model and embedding functions."""

import asyncio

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


async def scripted_embedding(texts):
    return np.array([vector(t) for t in texts])


@pytest.fixture
def store(tmp_path):
    store = LightRAGDataStore(tmp_path / "rag", scripted_llm, scripted_embedding, embedding_dim=8,
                              tokenizer=Tokenizer("characters", Characters()))
    yield store
    asyncio.get_event_loop().run_until_complete(store.finalize())


def labels(store):
    graph = store.instance.chunk_entity_relation_graph
    return set(asyncio.get_event_loop().run_until_complete(graph.get_all_labels()))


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
    answer = indexer.index_file_chunks([make_chunk("c0", "Vextor waited."), make_chunk("c1", "Zorblat met Quixel.")],
                                       file_id="f1")
    assert answer == {"success": False, "error_message": "graph is read-only", "total": 0}
    status = asyncio.get_event_loop().run_until_complete(store.instance.doc_status.get_by_ids(["c0", "c1"]))
    assert status[0] is not None and status[1] is None  # the earlier file's chunk stays
    assert "Zorblat" not in labels(store) and "Vextor" in labels(store)
