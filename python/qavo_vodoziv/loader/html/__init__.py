"""HTML loading: the base loader of the HTML loaders."""

from qavo_vodoziv.loader.html.html_base_loader import HTMLBaseLoader

__all__ = ["HTMLBaseLoader"]
