"""Helpers every chunker shares."""

from qavo_vodoziv._core.chunker.utils import ORIGINAL_FILE_METADATA, create_base_chunk_metadata

__all__ = ["ORIGINAL_FILE_METADATA", "create_base_chunk_metadata"]
