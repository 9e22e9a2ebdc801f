"""Result caches: the contract, the key, an in-memory and an SQLite cache.

A host may also pass its own cache object to ``PipelineLoader``: any object with
``retrieve(key)`` and ``store(key, value, ttl)``, plain or ``async``.
"""

from qavo_vodoziv._core.platform.qavo_datastore.cache import (
    BaseHybridCache,
    InMemoryCache,
    SQLiteCache,
    generate_cache_key,
)

__all__ = ["BaseHybridCache", "InMemoryCache", "SQLiteCache", "generate_cache_key"]
