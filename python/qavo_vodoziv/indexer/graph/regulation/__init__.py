"""The regulation knowledge-graph indexer."""

from qavo_vodoziv.indexer.graph.regulation.graph_indexer import GraphIndexer

__all__ = ["GraphIndexer"]
