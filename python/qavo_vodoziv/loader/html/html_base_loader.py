"""HTMLBaseLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.html_base_loader import DEFAULT_SOURCE_URL, JSON_EXTENSION, HTMLBaseLoader

__all__ = ["HTMLBaseLoader", "DEFAULT_SOURCE_URL", "JSON_EXTENSION"]
