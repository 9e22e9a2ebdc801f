"""Contract shared by all subgraph-read strategies."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import BaseChunkReader

__all__ = ["BaseChunkReader"]
