"""Helpers of the vector indexer."""

from qavo_vodoziv.indexer.vector.utils.vector_db_utils import create_datastore_instance, redact_em_invoker_kwargs

__all__ = ["create_datastore_instance", "redact_em_invoker_kwargs"]
