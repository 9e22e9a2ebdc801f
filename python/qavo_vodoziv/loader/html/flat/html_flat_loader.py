"""HTMLFlatLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.flat.html_flat_loader import HTMLFlatLoader

__all__ = ["HTMLFlatLoader"]
