"""Helpers of the vector indexer."""

from qavo_vodoziv.indexer.vector.utils.vector_db_utils import redact_em_invoker_kwargs

__all__ = ["redact_em_invoker_kwargs"]
