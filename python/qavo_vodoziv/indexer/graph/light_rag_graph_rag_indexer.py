"""Indexer for graph RAG using LightRAG."""

from qavo_vodoziv._core.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer

__all__ = ["LightRAGGraphRAGIndexer"]
