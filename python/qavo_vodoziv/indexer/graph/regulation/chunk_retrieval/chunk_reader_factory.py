"""Capability negotiation for chunk-retrieval strategies."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory import (
    _UNSUPPORTED_BACKEND_MSG,
    get_chunk_reader,
)

__all__ = ["get_chunk_reader"]
