"""The vector indexer."""

from qavo_vodoziv._core.indexer.vector.vector_db_indexer import (
    CHUNK_IDENTITY_METADATA_KEYS,
    DEFAULT_BATCH_SIZE,
    DEFAULT_CACHE_SIZE,
    DEFAULT_DATA_STORE_MAP,
    DEFAULT_MAX_RETRIES,
    EM_INVOKER_KWARGS_KEY,
    METADATA_CHUNK_ID_KEY,
    METADATA_FILE_ID_KEY,
    VectorDBIndexer,
)
from qavo_vodoziv.indexer._store_errors import (  # noqa: F401  (names the module offers)
    DEFAULT_RETRYABLE_EXCEPTIONS,
    ESConnectionError,
    ESConnectionTimeout,
    ESNotFoundError,
    HttpxConnectError,
    HttpxConnectTimeout,
    HttpxTimeoutException,
    OSConnectionError,
    OSConnectionTimeout,
    OSNotFoundError,
)

__all__ = [
    "CHUNK_IDENTITY_METADATA_KEYS",
    "DEFAULT_BATCH_SIZE",
    "DEFAULT_CACHE_SIZE",
    "DEFAULT_DATA_STORE_MAP",
    "DEFAULT_MAX_RETRIES",
    "DEFAULT_RETRYABLE_EXCEPTIONS",
    "EM_INVOKER_KWARGS_KEY",
    "METADATA_CHUNK_ID_KEY",
    "METADATA_FILE_ID_KEY",
    "VectorDBIndexer",
]
