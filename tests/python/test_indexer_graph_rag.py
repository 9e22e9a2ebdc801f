"""The Python face of the graph-RAG indexers: module paths and exports, the abc contract, the
schema validator, and the indexers over a host's own stores (plain Python objects here; the
stores over the real libraries are tested in tests/graphrag)."""

import asyncio

import pytest

import qavo_vodoziv.indexer.graph as graph_package
from qavo_vodoziv.indexer import BaseIndexer
from qavo_vodoziv.indexer.graph import GraphIndexer, LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer
from qavo_vodoziv.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from qavo_vodoziv.indexer.graph.utils.schema_validator import validate_kg_schema
from running_loop import inside_running_loop

CHUNK_OPERATIONS = ("index_file_chunks", "get_file_chunks", "delete_file_chunks", "index_chunks", "index_chunk",
                    "get_chunk", "update_chunk", "update_chunk_metadata", "delete_chunk")


def chunk(chunk_id, file_id="f1", text="some text"):
    return {"text": text, "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024",
                                       "chunk_id": chunk_id, "file_id": file_id}}


def test_package_exports_the_two_indexers_and_the_regulation_indexer():
    assert graph_package.__all__ == ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"]
    assert not hasattr(graph_package, "GraphitiGraphRAGIndexer")
    assert not hasattr(graph_package, "BaseGraphRAGIndexer")
    assert GraphitiGraphRAGIndexer.__module__ == "qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer"
    assert LlamaIndexGraphRAGIndexer.__module__ == "qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer"


def test_contract_needs_all_ten_operations():
    def make(names):
        return type("Partial", (BaseGraphRAGIndexer,), {n: (lambda self, *a, **k: None) for n in names})

    with pytest.raises(TypeError):
        make(CHUNK_OPERATIONS)()
    with pytest.raises(TypeError):
        make(CHUNK_OPERATIONS[1:] + ("resolve_entities",))()
    with pytest.raises(TypeError):
        BaseGraphRAGIndexer()
    complete = make(CHUNK_OPERATIONS + ("resolve_entities",))()
    assert isinstance(complete, BaseIndexer)
    with pytest.raises(NotImplementedError) as raised:
        BaseGraphRAGIndexer.resolve_entities(complete)
    assert str(raised.value) == ""


def test_compiled_indexers_are_graph_rag_indexers_but_the_regulation_one_is_not():
    for cls in (GraphitiGraphRAGIndexer, LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer):
        assert issubclass(cls, BaseGraphRAGIndexer) and issubclass(cls, BaseIndexer)
    assert issubclass(GraphIndexer, BaseIndexer)
    assert not issubclass(GraphIndexer, BaseGraphRAGIndexer)
    assert not hasattr(GraphIndexer, "resolve_entities")


@pytest.mark.parametrize("schema, allowed, error, message", [
    ({"A": ("R",)}, None, TypeError, "Relationship values must be lists, got tuple for entity 'A'"),
    ({"A": ["R", 1.5]}, None, TypeError, "Relationship types must be strings, got float in entity 'A'"),
    ({1: ["R"], "B": ("R",)}, None, TypeError, "Entity type keys must be strings"),
    ([("A", [])], None, TypeError, "kg_validation_schema must be a dictionary"),
    ({"A": []}, ["a"], ValueError, "kg_validation_schema contains entity types not in allowed_entity_types: ['A']"),
])
def test_schema_validator_names_the_callers_types(schema, allowed, error, message):
    with pytest.raises(error) as raised:
        validate_kg_schema(kg_validation_schema=schema, allowed_entity_types=allowed)
    assert str(raised.value) == message
    assert validate_kg_schema({"A": [], "B": ["R"]}) is None


class GraphitiStore:
    """A host's Graphiti store: coroutines, as the real one has."""

    def __init__(self, index_name="idx", fail=None):
        self.index_name = index_name
        self.fail = fail
        self.calls = []

    async def insert(self, chunks, **kwargs):
        if self.fail:
            raise self.fail
        self.calls.append(("insert", [(c.id, c.content, c.metadata) for c in chunks], kwargs))

    async def delete_by_chunk_id(self, chunk_id):
        self.calls.append(("delete_by_chunk_id", chunk_id))

    async def delete_by_document_id(self, document_id, **kwargs):
        self.calls.append(("delete_by_document_id", document_id, kwargs))


def test_graphiti_indexer_drives_a_host_store():
    store = GraphitiStore()
    indexer = GraphitiGraphRAGIndexer(graph_store=store)
    assert indexer._graph_store is store
    assert indexer.index([chunk("c1"), chunk("c2")], document_id="d1", batch=2) == {
        "success": True, "error_message": "", "total": 2}
    assert store.calls == [("insert", [("c1", "some text", {"document_id": "d1"}),
                                       ("c2", "some text", {"document_id": "d1"})], {"batch": 2})]
    assert indexer.delete(file_id="f1", extra=1) == {"success": True, "error_message": ""}
    assert store.calls[-1] == ("delete_by_document_id", "f1", {})
    assert indexer.delete_chunk("c1", "f1") == {"success": True, "error_message": ""}
    assert indexer.resolve_entities() is None
    with pytest.raises(ValueError, match="Cannot provide multiple deletion parameters simultaneously"):
        indexer.delete(file_id="f", chunk_id="c")
    with pytest.raises(ValueError):
        indexer.delete(file_id="")
    with pytest.raises(NotImplementedError, match=r"^get_chunk\(\) is not yet implemented for GraphitiGraphRAGIndexer\.$"):
        indexer.get_chunk(1, 2, 3, any=4)


@pytest.mark.parametrize("error, text", [(KeyError("k"), "'k'"), (ConnectionError("refused"), "refused")])
def test_host_store_errors_are_answered_with_their_text(error, text):
    indexer = GraphitiGraphRAGIndexer(GraphitiStore(fail=error))
    assert indexer.index_file_chunks([chunk("c1")], "f1") == {"success": False, "error_message": text, "total": 0}
    assert indexer.index_chunk(chunk("c1")) == {"success": False, "error_message": text, "chunk_id": None}


def test_host_interruptions_are_not_answered():
    indexer = GraphitiGraphRAGIndexer(GraphitiStore(fail=KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        indexer.index_file_chunks([chunk("c1")], "f1")


def test_graphiti_indexer_logs_under_its_module_name(caplog):
    indexer = GraphitiGraphRAGIndexer(GraphitiStore())
    with caplog.at_level("INFO", logger="qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer"):
        with pytest.raises(ValueError, match=r"^Missing required keyword argument: 'file_id' or 'document_id'$"):
            indexer.index([chunk("c1")])
        assert indexer.delete(entity_id="e1")["success"] is False
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer", "INFO",
         "Indexing elements with file_id: None, document_id: None"),
        ("qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer", "WARNING",
         "Entity deletion not supported for entity_id=e1. Use chunk_id or file_id instead."),
    ]


def test_graphiti_indexer_refuses_a_store_without_index_name():
    with pytest.raises(ValueError, match="requires graph_store.index_name"):
        GraphitiGraphRAGIndexer(GraphitiStore(index_name=None))


class LightRAGStore:
    def __init__(self):
        self.calls = []
        store = self

        class Instance:
            def insert(self, input, ids):
                store.calls.append(("insert", input, ids))

        self.instance = Instance()

    async def ensure_initialized(self):
        self.loop = asyncio.get_running_loop()
        self.calls.append(("ensure_initialized",))

    async def map_file_id_to_chunk_ids_using_graph(self, file_id, chunk_ids):
        assert asyncio.get_running_loop() is self.loop  # one loop for the store's whole life
        self.calls.append(("map", file_id, list(chunk_ids)))

    async def delete_by_document_id(self, file_id):
        self.calls.append(("delete_by_document_id", file_id))

    async def delete(self, chunk_id):
        self.calls.append(("delete", chunk_id))


def test_light_rag_indexer_drives_a_host_store_on_one_loop():
    store = LightRAGStore()
    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.index_file_chunks([chunk("c1", text="t1"), chunk("c2", text="t2")], "f9") == {
        "success": True, "error_message": "", "total": 2}
    assert indexer.delete_chunk("c1", "ignored") == {"success": True, "error_message": ""}
    assert store.calls == [("ensure_initialized",), ("insert", ["t1", "t2"], ["c1", "c2"]), ("map", "f9", ["c1", "c2"]),
                           ("delete", "c1")]
    with pytest.raises(NotImplementedError, match=r"^index_chunk\(\) is not yet implemented"):
        indexer.index_chunk(None)


def test_llama_index_indexer_passes_errors_of_construction_on():
    class Store:
        @property
        def llm(self):
            raise LookupError("no model configured")

    with pytest.raises(LookupError, match="no model configured"):
        LlamaIndexGraphRAGIndexer(Store())


def test_graph_rag_indexers_work_for_a_host_whose_event_loop_runs():
    graphiti = GraphitiStore()
    light_rag = LightRAGStore()

    def host_calls():
        indexer = GraphitiGraphRAGIndexer(graphiti)
        light = LightRAGGraphRAGIndexer(light_rag)
        return (indexer.index_file_chunks([chunk("c1")], "f1"), indexer.delete_chunk("c1", "f1"),
                light.index_file_chunks([chunk("c2", text="t2")], "f2"), light.delete_file_chunks("f2"))

    assert inside_running_loop(host_calls) == (
        {"success": True, "error_message": "", "total": 1}, {"success": True, "error_message": ""},
        {"success": True, "error_message": "", "total": 1}, {"success": True, "error_message": ""})
    assert [c[0] for c in graphiti.calls] == ["insert", "delete_by_chunk_id"]
    assert light_rag.calls == [("ensure_initialized",), ("insert", ["t2"], ["c2"]), ("map", "f2", ["c2"]),
                               ("delete_by_document_id", "f2")]
