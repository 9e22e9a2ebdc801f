"""Indexers: the contract and the search-store indexers."""

from qavo_vodoziv.indexer.base_indexer import BaseIndexer
from qavo_vodoziv.indexer.fulltext import FulltextDBIndexer
from qavo_vodoziv.indexer.vector import VectorDBIndexer

__all__ = ["BaseIndexer", "FulltextDBIndexer", "VectorDBIndexer"]
