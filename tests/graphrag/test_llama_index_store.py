"""The LlamaIndex indexer over the real LlamaIndex property-graph index, in memory and on the
Neo4j test server, driven by scripted model and embedding functions."""

import asyncio
import json
import uuid

import pytest

from llama_index.core.indices.property_graph import DynamicLLMPathExtractor, SchemaLLMPathExtractor

from qavo_vodoziv.indexer.graph import LlamaIndexGraphRAGIndexer
from qavo_vodoziv.platform.qavo_datastore.graph_data_store.llama_index_graph_rag_data_store import (
    LlamaIndexGraphRAGDataStore,
)
from scripted_models import names_in, vector


def embed(texts):
    return [vector(t) for t in texts]


def dynamic_llm(prompt):
    """Every recognised name in the text works at the next one."""
    text = prompt.split("Text:")[-1]
    names = names_in(text)
    return json.dumps([{"head": a, "head_type": "PERSON", "relation": "WORKS_AT", "tail": b, "tail_type": "PERSON"}
                       for a, b in zip(names, names[1:])])


def schema_llm(prompt):
    """One triplet the schema allows and one it does not (FOUNDED is not allowed for PERSON)."""
    names = names_in(prompt.split("Text:")[-1]) or ["Zorblat", "Quixel"]
    allowed = {"subject": {"type": "PERSON", "name": names[0]}, "relation": {"type": "WORKS_AT"},
               "object": {"type": "ORGANIZATION", "name": "Vextor"}}
    refused = {"subject": {"type": "PERSON", "name": names[0]}, "relation": {"type": "FOUNDED"},
               "object": {"type": "ORGANIZATION", "name": "Mordane"}}
    return json.dumps({"triplets": [allowed, refused]})


def ids_of(store):
    return {node.id for node in store.get()}


def test_dynamic_extraction_indexes_under_chunk_ids_and_deletes_one_file(make_chunk):
    store = LlamaIndexGraphRAGDataStore(lm_invoker=dynamic_llm, em_invoker=embed)
    indexer = LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"])
    assert [type(e) for e in indexer._index._kg_extractors][1] is DynamicLLMPathExtractor
    assert indexer.index_file_chunks([make_chunk("c1", "Zorblat and Quixel."), make_chunk("c2", "Nobody.")],
                                     file_id="f1") == {"success": True, "error_message": "", "total": 2}
    assert indexer.index_file_chunks([make_chunk("c3", "Mordane and Vextor.", file_id="f2")], file_id="f2")["success"]
    assert {"c1", "c2", "c3", "Zorblat", "Quixel", "Mordane", "Vextor"} <= ids_of(store)

    # Nodes of a plain (not Neo4j) store carry no metadata, yet the file's deletion finds them.
    assert indexer.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    remaining = ids_of(store)
    assert {"c3", "Mordane", "Vextor"} <= remaining
    assert not {"c1", "c2", "Zorblat", "Quixel"} & remaining


def test_schema_guided_extraction_keeps_only_allowed_paths(make_chunk):
    store = LlamaIndexGraphRAGDataStore(lm_invoker=schema_llm, em_invoker=embed)
    indexer = LlamaIndexGraphRAGIndexer(
        store, allowed_entity_types=["PERSON", "ORGANIZATION"], allowed_relation_types=["WORKS_AT", "FOUNDED"],
        kg_validation_schema={"PERSON": ["WORKS_AT"], "ORGANIZATION": []}, strict_mode=True)
    assert indexer._strict_mode is True
    assert isinstance(indexer._index._kg_extractors[1], SchemaLLMPathExtractor)
    assert indexer.index_file_chunks([make_chunk("c1", "Zorblat joined.")], file_id="f1")["success"]
    relations = {(t[0].name, t[1].label, t[2].name) for t in store.get_triplets(entity_names=["Zorblat"])}
    assert relations == {("Zorblat", "WORKS_AT", "Vextor")}


def test_works_for_a_host_whose_event_loop_runs(make_chunk):
    async def lm(prompt):
        return dynamic_llm(prompt)

    async def em(texts):
        return embed(texts)

    store = LlamaIndexGraphRAGDataStore(lm_invoker=lm, em_invoker=em)

    async def host():
        indexer = LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"])
        indexed = indexer.index_file_chunks([make_chunk("c1", "Zorblat and Quixel.")], file_id="f1")
        found = ids_of(store)
        return indexed, found, indexer.delete_file_chunks("f1")

    indexed, found, deleted = asyncio.run(host())
    assert indexed == {"success": True, "error_message": "", "total": 1}
    assert {"c1", "Zorblat", "Quixel"} <= found
    assert deleted == {"success": True, "error_message": ""}
    assert not {"c1", "Zorblat", "Quixel"} & ids_of(store)


def test_a_subclass_chooses_the_extractors_and_makes_and_inserts_the_nodes(make_chunk):
    calls = []

    class Audited(LlamaIndexGraphRAGIndexer):
        def _build_kg_extractors(self, llama_index_llm, allowed_entity_types, allowed_relation_types,
                                 kg_validation_schema, strict_mode, max_triplets_per_chunk, num_workers):
            calls.append(("extractors", allowed_entity_types, strict_mode, max_triplets_per_chunk))
            return super()._build_kg_extractors(llama_index_llm, allowed_entity_types, allowed_relation_types,
                                                kg_validation_schema, strict_mode, max_triplets_per_chunk,
                                                num_workers)[:1]  # no language-model extraction

        def _create_text_nodes(self, elements, include_metadata=True, document_id=None, chunk_id=None, **kwargs):
            nodes = super()._create_text_nodes(elements, include_metadata, document_id, chunk_id)
            for node in nodes:
                node.text = node.text.upper()
            calls.append(("nodes", [e.text for e in elements], document_id))
            return nodes

        def _insert_nodes(self, nodes):
            calls.append(("insert", [(type(n).__name__, n.id_) for n in nodes]))
            super()._insert_nodes(nodes)

    store = LlamaIndexGraphRAGDataStore(lm_invoker=dynamic_llm, em_invoker=embed)
    indexer = Audited(store, allowed_entity_types=["PERSON"], max_triplets_per_chunk=3)
    assert [type(e).__name__ for e in indexer._index._kg_extractors] == ["ImplicitPathExtractor"]
    assert indexer.index_file_chunks([make_chunk("c1", "Zorblat and Quixel.")], file_id="f1") == {
        "success": True, "error_message": "", "total": 1}
    assert calls == [("extractors", ["PERSON"], False, 3), ("nodes", ["Zorblat and Quixel."], "f1"),
                     ("insert", [("TextNode", "c1")])]
    assert {n.id: n.text for n in store.get() if n.id == "c1"} == {"c1": "ZORBLAT AND QUIXEL."}


def test_construction_refuses_a_bad_schema_in_strict_mode():
    store = LlamaIndexGraphRAGDataStore(lm_invoker=schema_llm, em_invoker=embed)
    with pytest.raises(ValueError, match="^kg_validation_schema cannot be empty$"):
        LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], kg_validation_schema={}, strict_mode=True)
    with pytest.raises(ValueError, match=r"not in allowed_entity_types: \['PLACE'\]"):
        LlamaIndexGraphRAGIndexer(store, allowed_entity_types=["PERSON"], kg_validation_schema={"PLACE": []},
                                  strict_mode=True)


def test_neo4j_store_keeps_scalar_metadata_and_deletes_by_file(neo4j, make_chunk):
    from qavo_vodoziv.platform.qavo_datastore.graph_data_store.llama_index_neo4j_graph_rag_data_store import (
        LlamaIndexNeo4jGraphRAGDataStore,
    )

    bolt, user, password = neo4j
    store = LlamaIndexNeo4jGraphRAGDataStore(user, password, bolt, lm_invoker=dynamic_llm, em_invoker=embed)
    try:
        indexer = LlamaIndexGraphRAGIndexer(store)
        file_id = f"file-{uuid.uuid4()}"
        other = f"file-{uuid.uuid4()}"
        element = make_chunk("n1-" + file_id, "Zorblat and Quixel.", file_id=file_id, page_number=3,
                             coordinates=[1, 2, 3, 4], original_file_metadata={"pages": 9})
        assert indexer.index_file_chunks([element], file_id=file_id)["total"] == 1
        assert indexer.index_file_chunks([make_chunk("n2-" + other, "Mordane.", file_id=other)], file_id=other)["success"]

        rows = store.structured_query("MATCH (c:Chunk {id: $id}) RETURN properties(c) AS p", {"id": "n1-" + file_id})
        props = rows[0]["p"]
        assert props["structure"] == "paragraph" and props["document_id"] == file_id and props["page_number"] == 3
        assert props["chunk_id"] == "n1-" + file_id and props["source_type"] == "txt"
        assert "coordinates" not in props and "original_file_metadata" not in props

        assert indexer.delete_file_chunks(file_id) == {"success": True, "error_message": ""}
        rows = store.structured_query("MATCH (c:Chunk) WHERE c.id IN $ids RETURN c.id AS id",
                                      {"ids": ["n1-" + file_id, "n2-" + other]})
        assert [r["id"] for r in rows] == ["n2-" + other]
    finally:
        store.close()
