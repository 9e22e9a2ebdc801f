"""The nested HTML loader."""

from qavo_vodoziv.loader.html.nested.html_nested_loader import HTMLNestedLoader

__all__ = ["HTMLNestedLoader"]
