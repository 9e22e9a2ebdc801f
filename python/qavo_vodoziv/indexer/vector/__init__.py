"""Vector indexing of chunks with embeddings into search stores."""

from qavo_vodoziv.indexer.vector.vector_db_indexer import VectorDBIndexer

__all__ = ["VectorDBIndexer"]
