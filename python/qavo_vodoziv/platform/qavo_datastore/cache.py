"""Result caches: the contract, the key, an in-memory and an SQLite cache.

A host's own cache derives from ``BaseHybridCache`` (or from ``InMemoryCache`` or ``SQLiteCache``)
and defines ``retrieve(key)`` and ``store(key, value, ttl)``, plain or ``async``; ``PipelineLoader``
and the OCR loaders call its methods as it wrote them. Any other object with those two methods
does as well.
"""

from abc import ABC, abstractmethod

from qavo_vodoziv._core.platform.qavo_datastore.cache import BaseHybridCache as _CompiledCache
from qavo_vodoziv._core.platform.qavo_datastore.cache import InMemoryCache, SQLiteCache, generate_cache_key


class BaseHybridCache(ABC):
    """A key-value cache of element lists (JSON-like values) with an optional lifetime per entry.
    A subclass defines ``retrieve(key)``, answering what was stored under the key or a false
    value, and ``store(key, value, ttl)``, where ``ttl`` is the lifetime in seconds or None."""

    @classmethod
    def __subclasshook__(cls, other):
        # The built-in caches derive from the compiled base.
        if cls is BaseHybridCache and issubclass(other, _CompiledCache):
            return True
        return NotImplemented

    @abstractmethod
    def retrieve(self, key):
        """Answers the value stored under `key`, or a false value (None, an empty list)."""

    @abstractmethod
    def store(self, key, value, ttl=None):
        """Stores `value` under `key` for `ttl` seconds (None: until it is replaced)."""


__all__ = ["BaseHybridCache", "InMemoryCache", "SQLiteCache", "generate_cache_key"]
