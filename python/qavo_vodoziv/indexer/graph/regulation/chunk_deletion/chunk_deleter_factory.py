"""Chooses the chunk subgraph deleter for a graph capability."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_deletion.chunk_deleter_factory import (
    _UNSUPPORTED_BACKEND_MSG,
    get_chunk_deleter,
)

__all__ = ["get_chunk_deleter"]
