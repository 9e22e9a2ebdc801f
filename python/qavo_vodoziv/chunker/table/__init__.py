"""Table chunking: Markdown, CSV, HTML and YAML renderings with captions and repeated headers."""

from qavo_vodoziv.chunker.table.table_chunker import CSV, HTML, MARKDOWN, YAML, TableChunker

__all__ = ["TableChunker", "MARKDOWN", "CSV", "HTML", "YAML"]
