"""Structured-element chunking: text, table and media chunks with heading context."""

from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker

__all__ = ["StructuredElementChunker"]
