"""The recursive character text splitter used for text chunks and table pieces."""

from qavo_vodoziv._core.chunker.structured_element.text_splitter import RecursiveCharacterTextSplitter

__all__ = ["RecursiveCharacterTextSplitter"]
