"""The full-text and vector indexers over the search stores, and their utilities."""

FULLTEXT = "qavo_vodoziv.indexer.fulltext.fulltext_db_indexer"
VECTOR = "qavo_vodoziv.indexer.vector.vector_db_indexer"
# The nine chunk operations, each also taking free keyword arguments (the store settings among them).
OPERATIONS = [
    ("index_file_chunks", "(self, elements, file_id, **kwargs)"),
    ("get_file_chunks", "(self, file_id, page=0, size=20, **kwargs)"),
    ("delete_file_chunks", "(self, file_id, **kwargs)"),
    ("index_chunks", "(self, elements, **kwargs)"),
    ("index_chunk", "(self, element, **kwargs)"),
    ("get_chunk", "(self, chunk_id, file_id, **kwargs)"),
    ("update_chunk", "(self, element, **kwargs)"),
    ("update_chunk_metadata", "(self, chunk_id, file_id, metadata, **kwargs)"),
    ("delete_chunk", "(self, chunk_id, file_id, **kwargs)"),
]

ROWS = [
    ("qavo_vodoziv.indexer.utils", "filter_kwargs_by_signature", "(target, kwargs)"),
    ("qavo_vodoziv.indexer.utils", "dict_to_hashable", "(dict_obj)"),
    ("qavo_vodoziv.indexer.utils", "hashable_to_dict", "(hashable)"),
    ("qavo_vodoziv.indexer.vector.utils.vector_db_utils", "create_datastore_instance",
     "(em_invoker, db_config, data_store_class)"),
    ("qavo_vodoziv.indexer.vector.utils.vector_db_utils", "redact_em_invoker_kwargs", "(em_invoker_kwargs)"),
    (FULLTEXT, "FulltextDBIndexer", "(data_store_map=None, cache_size=DEFAULT_CACHE_SIZE, retryable_exceptions=None)"),
    (VECTOR, "VectorDBIndexer", "(data_store_map=None, cache_size=DEFAULT_CACHE_SIZE, retryable_exceptions=None)"),
    *[(FULLTEXT, f"FulltextDBIndexer.{op}", params) for op, params in OPERATIONS],
    *[(VECTOR, f"VectorDBIndexer.{op}", params) for op, params in OPERATIONS],
]
