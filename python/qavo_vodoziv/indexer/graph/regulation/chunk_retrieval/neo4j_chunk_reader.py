"""Neo4j subgraph-read strategy."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader import Neo4jChunkReader

__all__ = ["Neo4jChunkReader"]
