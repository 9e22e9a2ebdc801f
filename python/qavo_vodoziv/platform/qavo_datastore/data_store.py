"""Search stores: the base every store derives from and the store classes, each built from its
settings by keyword (``SQLiteDataStore(db_path="my.db")``), with the capabilities a store sets up."""

from qavo_vodoziv._core.platform.qavo_datastore.data_store import (
    BaseDataStore,
    ChromaDataStore,
    ElasticsearchDataStore,
    FulltextCapability,
    OpenSearchDataStore,
    SQLiteDataStore,
    VectorCapability,
)

__all__ = ["BaseDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore", "SQLiteDataStore",
           "FulltextCapability", "VectorCapability"]
