"""Chunkers: the contract."""

from qavo_vodoziv.chunker.base_chunker import BaseChunker

__all__ = ["BaseChunker"]
