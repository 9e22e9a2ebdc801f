"""HTML parsers: the flat and the nested HTML parser."""

from qavo_vodoziv.parser.html.flat.html_flat_parser import HTMLFlatParser
from qavo_vodoziv.parser.html.nested.html_nested_parser import HTMLNestedParser

__all__ = ["HTMLFlatParser", "HTMLNestedParser"]
