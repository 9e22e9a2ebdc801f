"""Embedding settings without their secrets."""

from qavo_vodoziv._core.indexer.vector.utils.vector_db_utils import redact_em_invoker_kwargs

__all__ = ["redact_em_invoker_kwargs"]
