"""The batched Neo4j writer."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer import (
    _BATCH_SIZE,
    _DEFAULT_NODE_LABEL,
    _WRITABLE_LABELS,
    Neo4jChunkSubgraphWriter,
)

__all__ = ["Neo4jChunkSubgraphWriter"]
