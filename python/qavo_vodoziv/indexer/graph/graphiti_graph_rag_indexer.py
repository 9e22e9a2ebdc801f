"""Indexer for GraphRAG using Graphiti."""

from qavo_vodoziv._core.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer

__all__ = ["GraphitiGraphRAGIndexer"]
