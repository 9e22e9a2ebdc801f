"""The regulation chunker: one chunk per article, amendment item, elucidation group or annex."""

from qavo_vodoziv._core.chunker.id_regulation.id_regulation_chunker import (
    DEFAULT_MAX_CHUNK_CHARS,
    IDRegulationChunker,
)

__all__ = ["IDRegulationChunker", "DEFAULT_MAX_CHUNK_CHARS"]
