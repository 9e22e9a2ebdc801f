"""PPTX parser: structures from slide placeholder types."""

from qavo_vodoziv._core.parser.document.pptx_parser import PPTXParser

__all__ = ["PPTXParser"]
