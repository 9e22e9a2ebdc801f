"""Table captions taken from the text next to tables."""

from qavo_vodoziv.parser.table.table_caption_parser import TableCaptionParser

__all__ = ["TableCaptionParser"]
