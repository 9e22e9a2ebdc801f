"""Indexers: the contract."""

from qavo_vodoziv.indexer.base_indexer import BaseIndexer

__all__ = ["BaseIndexer"]
