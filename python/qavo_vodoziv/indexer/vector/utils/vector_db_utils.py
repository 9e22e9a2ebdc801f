"""Builds a search store wired to an embedding invoker; embedding settings without their secrets."""

from qavo_vodoziv._core.indexer.vector.utils.vector_db_utils import (
    create_datastore_instance,
    redact_em_invoker_kwargs,
)

__all__ = ["create_datastore_instance", "redact_em_invoker_kwargs"]
