"""HTMLFlatParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.html.flat.html_flat_parser import HTMLFlatParser

__all__ = ["HTMLFlatParser"]
