"""Chooses the chunk subgraph writer for a graph capability."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_write.chunk_writer_factory import get_chunk_writer

__all__ = ["get_chunk_writer"]
