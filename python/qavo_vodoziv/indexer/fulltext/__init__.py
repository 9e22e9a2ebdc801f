"""Full-text indexing of chunks into search stores."""

from qavo_vodoziv.indexer.fulltext.fulltext_db_indexer import FulltextDBIndexer

__all__ = ["FulltextDBIndexer"]
