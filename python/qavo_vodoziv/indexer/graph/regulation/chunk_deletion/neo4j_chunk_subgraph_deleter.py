"""Deletes chunk subgraphs from Neo4j."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter import (
    _BATCH_SIZE,
    Neo4jChunkSubgraphDeleter,
)

__all__ = ["Neo4jChunkSubgraphDeleter"]
