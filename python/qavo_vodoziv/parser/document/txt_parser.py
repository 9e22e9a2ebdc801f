"""TXT parser: uncategorized text becomes paragraphs."""

from qavo_vodoziv._core.parser.document.txt_parser import TXTParser

__all__ = ["TXTParser"]
