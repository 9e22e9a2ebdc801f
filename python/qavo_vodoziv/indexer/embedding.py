"""Embedding providers: a host registers a factory answering an object with ``invoke(inputs)``
(plain or ``async``) for the model ids "<provider>/<model>"."""

from qavo_vodoziv._core.indexer.embedding import register_em_invoker_provider, unregister_em_invoker_provider

__all__ = ["register_em_invoker_provider", "unregister_em_invoker_provider"]
