"""The full-text and vector indexers over the search stores, and their utilities."""

from _shared import INDEXER_OPERATIONS as OPERATIONS  # the store settings among their keywords

FULLTEXT = "qavo_vodoziv.indexer.fulltext.fulltext_db_indexer"
VECTOR = "qavo_vodoziv.indexer.vector.vector_db_indexer"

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
