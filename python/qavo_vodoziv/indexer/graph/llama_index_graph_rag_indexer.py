"""Indexer for graph RAG using LlamaIndex."""

from qavo_vodoziv._core.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer

__all__ = ["LlamaIndexGraphRAGIndexer"]
