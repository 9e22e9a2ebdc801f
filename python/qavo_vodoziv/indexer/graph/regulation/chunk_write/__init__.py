"""Chunk subgraph write strategies of the regulation graph indexer."""

from qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import BaseChunkSubgraphWriter
from qavo_vodoziv.indexer.graph.regulation.chunk_write.chunk_writer_factory import get_chunk_writer
from qavo_vodoziv.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer import GenericChunkSubgraphWriter
from qavo_vodoziv.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer import Neo4jChunkSubgraphWriter

__all__ = ["BaseChunkSubgraphWriter", "GenericChunkSubgraphWriter", "Neo4jChunkSubgraphWriter", "get_chunk_writer"]
