"""The structured-element chunker, its default splitter and its structure sets."""

from qavo_vodoziv._core.chunker.structured_element.structured_element_chunker import (
    BOUNDARY_STRUCTURES,
    NON_TEXT_STRUCTURE,
    StructuredElementChunker,
    default_text_splitter,
)

__all__ = ["StructuredElementChunker", "default_text_splitter", "NON_TEXT_STRUCTURE", "BOUNDARY_STRUCTURES"]
