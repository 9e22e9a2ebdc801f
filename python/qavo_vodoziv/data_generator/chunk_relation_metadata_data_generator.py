"""Chunk relation metadata for element lists that did not pass through a chunker."""

from qavo_vodoziv._core.data_generator.chunk_relation_metadata_data_generator import (
    _CHUNK_RELATION_FIELDS,
    ChunkRelationMetadataDataGenerator,
)

__all__ = ["ChunkRelationMetadataDataGenerator"]
