"""The store classes an indexer's ``data_store_map`` can name, and their base."""

from typing import Type

from qavo_vodoziv.platform.qavo_datastore.data_store import (
    BaseDataStore,
    ChromaDataStore,
    ElasticsearchDataStore,
    OpenSearchDataStore,
    SQLiteDataStore,
)

#: The type of a store class, as a ``data_store_map`` value is annotated.
DataStoreClass = Type[BaseDataStore]

__all__ = ["BaseDataStore", "ChromaDataStore", "DataStoreClass", "ElasticsearchDataStore", "OpenSearchDataStore",
           "SQLiteDataStore"]
