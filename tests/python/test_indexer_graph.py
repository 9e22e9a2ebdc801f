"""The Python face of the regulation graph indexer: packages, a host's own capability, and
the statements the indexer sends through it."""

import asyncio
import json

import pytest

from qavo_vodoziv.indexer import BaseIndexer
from qavo_vodoziv.indexer.graph.regulation import GraphIndexer
import qavo_vodoziv.indexer.graph.regulation as regulation_package
from qavo_vodoziv.indexer.graph.regulation.chunk_deletion import get_chunk_deleter
from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval import get_chunk_reader
from qavo_vodoziv.indexer.graph.regulation.chunk_write import (
    GenericChunkSubgraphWriter,
    Neo4jChunkSubgraphWriter,
    get_chunk_writer,
)
from qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import format_skipped_edge_summary
from qavo_vodoziv.platform.qavo_core.graph import Edge, Node
from qavo_vodoziv.platform.qavo_datastore.graph import BaseGraphCapability, Neo4jGraphCapability
from qavo_vodoziv.utils.graph_namespace_utils import build_cypher_chunk_id_match, build_namespaced_id


class Recording(Neo4jGraphCapability):
    """A Neo4j capability with no server: records statements, answers merges as written."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.stored = None

    def query(self, statement, parameters):
        self.calls.append(("query", statement, parameters))
        if "rows" in parameters:
            return [{"written": len(parameters["rows"])}]
        if "chunks_deleted" in statement:
            return [{"nodes_deleted": 1, "edges_deleted": 0, "chunks_deleted": 1}]
        return []

    def retrieve(self, statement, parameters, max_results=None):
        self.calls.append(("retrieve", statement, parameters))
        if "count(c) AS total" in statement:
            return [{"total": 1}]
        return [{"element_json": json.dumps(self.stored)}] if self.stored else []


class Memory(BaseGraphCapability):
    def __init__(self):
        super().__init__()
        self.nodes = {}

    def upsert_node(self, node):
        self.nodes[node.id] = node

    def upsert_relationship(self, edge):
        return True if edge.source_id in self.nodes and edge.target_id in self.nodes else None


def chunk(chunk_id="k-1", file_id="f-1"):
    return {
        "text": "Pasal 1 — ayat",
        "structure": "paragraph",
        "metadata": {
            "file_id": file_id, "chunk_id": chunk_id, "chunk_index": 2,
            "nodes": [
                {"id": "PP 1/2020", "type": "Regulation", "properties": {"number": "PP 1/2020"}},
                {"id": chunk_id, "type": "Chunk", "properties": {"id": chunk_id, "chunk_id": chunk_id, "file_id": file_id}},
            ],
            "edges": [{"type": "MENTIONS", "source": chunk_id, "target": "PP 1/2020",
                       "source_type": "Chunk", "target_type": "Regulation"}],
        },
    }


def test_packages_and_module_paths():
    assert regulation_package.__all__ == ["GraphIndexer"]
    assert GraphIndexer.__module__ == "qavo_vodoziv.indexer.graph.regulation.graph_indexer"
    assert isinstance(GraphIndexer(Recording(), "ns"), BaseIndexer)
    assert build_namespaced_id("chunk-7", "legal") == "legal:chunk-7"
    assert build_namespaced_id("chunk-7", None) == "chunk-7"
    assert build_cypher_chunk_id_match("k-1", "legal", use_namespaced_id=False) == (
        "(c.id = $chunk_id)", {"chunk_id": "k-1", "index_name": "legal"})
    assert format_skipped_edge_summary({("MENTIONS", None, "Regulation"): (1, 3)}) == "MENTIONS (None->Regulation) 1/3"
    with pytest.raises(ValueError, match="non-empty, non-whitespace"):
        GraphIndexer(Recording(), "   ")


def test_index_through_a_hosts_capability():
    cap = Recording()
    indexer = GraphIndexer(cap, "ns")
    result = indexer.index_chunk(chunk())
    assert result == {"success": True, "error_message": "", "chunk_id": "k-1",
                      "nodes_written": 2, "edges_written": 1, "edges_skipped": 0}
    merges = [c for c in cap.calls if "MERGE (n:`Chunk`" in c[1]]
    props = merges[0][2]["rows"][0]["properties"]
    assert merges[0][2]["rows"][0]["id"] == "ns:k-1"
    assert props["index_name"] == "ns" and props["order"] == 2
    assert json.loads(props["element_json"])["text"] == "Pasal 1 — ayat"
    bad = chunk()
    del bad["metadata"]["edges"]
    failed = indexer.index_chunks([bad])
    assert failed["success"] is False and failed["error_message"].startswith("Chunk is missing 'nodes' or 'edges'")

    cap.stored = {"text": "t", "structure": "s", "metadata": {"chunk_id": "k-1", "chunk_index": 2}}
    page = indexer.get_file_chunks("f-1", page=0, size=5)
    assert page["pagination"]["total_chunks"] == 1 and page["chunks"][0]["text"] == "t"
    with pytest.raises(ValueError, match="size must be greater than 0"):
        indexer.get_file_chunks("f-1", size=0)


def test_generic_store_and_factories():
    store = Memory()
    writer = get_chunk_writer(store, True, True)
    assert isinstance(writer, GenericChunkSubgraphWriter) and writer.requires_id_namespacing is False
    nodes = [Node(id="a", type="Regulation", metadata={"x": 1}), Node(id="b", type="Article")]
    edges = [Edge(type="HAS_ARTICLE", source_id="a", target_id="b", source_type="Regulation", target_type="Article"),
             Edge(type="HAS_ARTICLE", source_id="a", target_id="zz")]
    assert writer.upsert_subgraph(nodes, edges) == (2, 1)
    assert store.nodes["a"].metadata == {"x": 1}
    with pytest.raises(NotImplementedError, match="cannot patch a chunk payload"):
        writer.patch_chunk_payload("k", "ns", "{}", 1)
    with pytest.raises(TypeError, match="chunk deletion; got Memory."):
        get_chunk_deleter(store)
    with pytest.raises(TypeError, match="chunk retrieval; got Memory."):
        get_chunk_reader(store)
    result = GraphIndexer(store, "ns").delete_chunk("k")
    assert result["success"] is False and result["error_message"].endswith("got Memory.")
    assert isinstance(get_chunk_writer(Recording()), Neo4jChunkSubgraphWriter)


def test_graph_indexer_works_for_a_host_whose_event_loop_runs():
    class Looped(Recording):
        """A host capability whose calls are coroutines."""

        async def query(self, statement, parameters):
            await asyncio.sleep(0)
            return Recording.query(self, statement, parameters)

    async def host():
        return GraphIndexer(Looped(), "ns").index_chunk(chunk())

    assert asyncio.run(host()) == {"success": True, "error_message": "", "chunk_id": "k-1",
                                   "nodes_written": 2, "edges_written": 1, "edges_skipped": 0}
