"""The chunk subgraph writer contract and the skipped-edge summary."""

from qavo_vodoziv._core.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import (
    SKIPPED_EDGES_LOG_MESSAGE,
    BaseChunkSubgraphWriter,
    format_skipped_edge_summary,
)

SkippedEdgeGroupKey = tuple

__all__ = ["SKIPPED_EDGES_LOG_MESSAGE", "BaseChunkSubgraphWriter", "SkippedEdgeGroupKey", "format_skipped_edge_summary"]
