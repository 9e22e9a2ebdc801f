"""Package containing Graph Indexer modules.

Exports:
    GraphIndexer: the regulation knowledge-graph indexer.
    LightRAGGraphRAGIndexer: the graph-RAG indexer over a LightRAG store.
    LlamaIndexGraphRAGIndexer: the graph-RAG indexer over a LlamaIndex property graph.
"""

from qavo_vodoziv.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
from qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer
from qavo_vodoziv.indexer.graph.regulation.graph_indexer import GraphIndexer

__all__ = ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"]
