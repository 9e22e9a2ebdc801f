"""The table chunker and its format names."""

from qavo_vodoziv._core.chunker.table.table_chunker import CSV, HTML, MARKDOWN, YAML, TableChunker

__all__ = ["TableChunker", "MARKDOWN", "CSV", "HTML", "YAML"]
