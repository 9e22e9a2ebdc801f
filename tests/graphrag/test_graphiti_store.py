"""The Graphiti indexer over the real Graphiti library on the Neo4j test server, driven by a
scripted language-model client and embedder."""

import asyncio
import uuid

import pytest

from graphiti_core.embedder.client import EmbedderClient
from graphiti_core.llm_client.client import LLMClient

from qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from qavo_vodoziv.platform.qavo_datastore.graph_data_store.graphiti_neo4j_graph_rag_data_store import (
    GraphitiNeo4jGraphRAGDataStore,
)
from scripted_models import empty_answer, names_in, vector


class ScriptedLLM(LLMClient):
    """Extracts the recognised names of the current episode as entities; answers every other
    request with the smallest valid answer."""

    def __init__(self):
        super().__init__(None)

    async def _generate_response(self, messages, response_model=None, max_tokens=0, model_size=None, **kwargs):
        text = messages[-1].content
        if response_model.__name__ == "ExtractedEntities":
            current = text.split("<CURRENT MESSAGE>")[-1]
            return {"extracted_entities": [{"name": n, "entity_type_id": 0} for n in names_in(current)]}
        return empty_answer(response_model)


class ScriptedEmbedder(EmbedderClient):
    async def create(self, input_data):
        return vector(str(input_data), 16)

    async def create_batch(self, input_data_list):
        return [vector(text, 16) for text in input_data_list]


@pytest.fixture
def store(neo4j):
    bolt, user, password = neo4j
    store = GraphitiNeo4jGraphRAGDataStore(bolt, user, password, ScriptedLLM(), ScriptedEmbedder(),
                                           index_name=f"idx_{uuid.uuid4().hex}")
    yield store
    store.close()


def query(store, statement, **parameters):
    records, _, _ = store._loop.run_sync(store.graphiti.driver.execute_query(statement, **parameters))
    return [dict(r) for r in records]


def entities(store):
    rows = query(store, "MATCH (n:Entity {group_id: $g}) RETURN n.name AS name", g=store.index_name)
    return {r["name"] for r in rows}


def test_chunks_become_episodes_of_the_index_and_are_deleted_again(store, make_chunk):
    indexer = GraphitiGraphRAGIndexer(store)
    answer = indexer.index([make_chunk("c1", "Zorblat met Quixel."), make_chunk("c2", "Mordane stayed.")],
                           file_id="f1")
    assert answer == {"success": True, "error_message": "", "total": 2}
    episodes = query(store, "MATCH (e:Episodic {group_id: $g}) RETURN e.chunk_id AS c, e.document_id AS d "
                            "ORDER BY c", g=store.index_name)
    assert episodes == [{"c": "c1", "d": "f1"}, {"c": "c2", "d": "f1"}]
    assert entities(store) == {"Zorblat", "Quixel", "Mordane"}

    assert indexer.delete(chunk_id="c2") == {"success": True, "error_message": ""}
    assert entities(store) == {"Zorblat", "Quixel"}
    assert indexer.delete(file_id="f1", unused=1) == {"success": True, "error_message": ""}
    assert query(store, "MATCH (n {group_id: $g}) RETURN count(n) AS n", g=store.index_name) == [{"n": 0}]


def test_index_chunks_writes_each_file_under_its_own_id(store, make_chunk):
    indexer = GraphitiGraphRAGIndexer(store)
    elements = [make_chunk("a1", "Zorblat.", file_id="A"), make_chunk("b1", "Vextor.", file_id="B"),
                make_chunk("a2", "Quixel.", file_id="A")]
    assert indexer.index_chunks(elements)["total"] == 3
    # Indexing a chunk again replaces its episode instead of adding a second one.
    assert indexer.index_chunk(make_chunk("a1", "Zorblat again.", file_id="A"))["chunk_id"] == "a1"
    rows = query(store, "MATCH (e:Episodic {group_id: $g}) RETURN e.document_id AS d, count(*) AS n ORDER BY d",
                 g=store.index_name)
    assert rows == [{"d": "A", "n": 2}, {"d": "B", "n": 1}]
    assert indexer.delete_file_chunks("A")["success"]
    assert entities(store) == {"Vextor"}


def test_works_for_a_host_whose_event_loop_runs(store, make_chunk):
    async def host():
        indexer = GraphitiGraphRAGIndexer(store)
        return indexer.index_file_chunks([make_chunk("c1", "Zorblat met Quixel.")], "f1"), indexer.delete_chunk("c1", "f1")

    indexed, deleted = asyncio.run(host())
    assert indexed == {"success": True, "error_message": "", "total": 1}
    assert deleted == {"success": True, "error_message": ""}
    assert entities(store) == set()


def test_a_store_without_index_name_is_refused(store):
    store.index_name = ""
    with pytest.raises(ValueError, match="requires graph_store.index_name"):
        GraphitiGraphRAGIndexer(store)
