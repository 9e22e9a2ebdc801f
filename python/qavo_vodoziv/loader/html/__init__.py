"""HTML loading: the flat and nested HTML loaders and their base."""

from qavo_vodoziv.loader.html.flat import HTMLFlatLoader
from qavo_vodoziv.loader.html.html_base_loader import HTMLBaseLoader
from qavo_vodoziv.loader.html.nested import HTMLNestedLoader

__all__ = ["HTMLFlatLoader", "HTMLBaseLoader", "HTMLNestedLoader"]
