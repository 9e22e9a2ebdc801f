"""The graph-RAG indexer contract."""

from abc import abstractmethod

from qavo_vodoziv.indexer.base_indexer import BaseIndexer


class BaseGraphRAGIndexer(BaseIndexer):
    """Abstract base class for Graph RAG Indexer.

    This class defines the interface for a Graph RAG Indexer.
    """

    @classmethod
    def __subclasshook__(cls, other):
        # The graph-RAG indexers of the compiled core carry this mark.
        if cls is BaseGraphRAGIndexer and getattr(other, "_qavo_graph_rag", False) is True:
            return True
        return NotImplemented

    @abstractmethod
    def resolve_entities(self):
        """Resolve entities in the graph."""
        raise NotImplementedError("")
