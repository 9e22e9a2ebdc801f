"""The chunk subgraph deleter contract."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import (
    BaseChunkSubgraphDeleter,
)

__all__ = ["BaseChunkSubgraphDeleter"]
