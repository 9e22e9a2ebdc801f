"""The store classes an indexer's ``data_store_map`` can name."""

from qavo_vodoziv._core.indexer.stores import (
    ChromaDataStore,
    DataStoreClass,
    ElasticsearchDataStore,
    OpenSearchDataStore,
    SQLiteDataStore,
)

__all__ = ["ChromaDataStore", "DataStoreClass", "ElasticsearchDataStore", "OpenSearchDataStore", "SQLiteDataStore"]
