"""The regulation graph indexer."""

from qavo_vodoziv._core.indexer.graph.regulation.graph_indexer import (
    _CHUNK_IDENTITY_METADATA_KEYS,
    _CHUNK_NOT_FOUND_MSG,
    _GRAPH_METADATA_KEYS,
    _LEGACY_CHUNK_MSG,
    _MAX_LOGGED_MISMATCHED_CHUNK_IDS,
    GraphIndexer,
)

__all__ = ["GraphIndexer"]
