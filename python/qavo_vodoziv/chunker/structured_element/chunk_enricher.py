"""The default chunk enricher: media, PDF positions and audio/video transcripts of a chunk's sources."""

from qavo_vodoziv._core.chunker.structured_element.chunk_enricher import (
    enrich_audio_chunk,
    enrich_chunk,
    enrich_pdf_chunk,
)

__all__ = ["enrich_chunk", "enrich_pdf_chunk", "enrich_audio_chunk"]
