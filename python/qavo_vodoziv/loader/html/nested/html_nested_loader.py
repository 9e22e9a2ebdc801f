"""HTMLNestedLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.nested.html_nested_loader import HTMLNestedLoader

__all__ = ["HTMLNestedLoader"]
