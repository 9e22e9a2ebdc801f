"""Chunk subgraph deletion strategies of the regulation graph indexer."""

from qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import BaseChunkSubgraphDeleter
from qavo_vodoziv.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory import get_chunk_deleter
from qavo_vodoziv.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter import Neo4jChunkSubgraphDeleter

__all__ = ["BaseChunkSubgraphDeleter", "Neo4jChunkSubgraphDeleter", "get_chunk_deleter"]
