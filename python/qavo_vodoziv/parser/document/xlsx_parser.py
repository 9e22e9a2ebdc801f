"""XLSX parser: trims, re-renders and captions sheet tables."""

from qavo_vodoziv._core.parser.document.xlsx_parser import DEFAULT_SHEET_NAME_PATTERN, XLSXParser

__all__ = ["DEFAULT_SHEET_NAME_PATTERN", "XLSXParser"]
