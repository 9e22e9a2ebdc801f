"""HTMLNestedParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.html.nested.html_nested_parser import HTMLNestedParser

__all__ = ["HTMLNestedParser"]
