"""DOCX parser: structures from paragraph style names."""

from qavo_vodoziv._core.parser.document.docx_parser import DOCXParser

__all__ = ["DOCXParser"]
