"""Backend-specific chunk-retrieval strategies for the regulation graph indexer."""

from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import BaseChunkReader
from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory import get_chunk_reader
from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader import Neo4jChunkReader

__all__ = ["BaseChunkReader", "Neo4jChunkReader", "get_chunk_reader"]
