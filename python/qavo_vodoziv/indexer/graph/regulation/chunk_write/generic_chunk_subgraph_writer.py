"""The per-item writer for any graph store."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer import (
    _UNSUPPORTED_PATCH_MSG,
    GenericChunkSubgraphWriter,
)

__all__ = ["GenericChunkSubgraphWriter"]
