"""The flat HTML loader."""

from qavo_vodoziv.loader.html.flat import html_flat_base_handler, html_flat_merger  # noqa: F401
from qavo_vodoziv.loader.html.flat.html_flat_loader import HTMLFlatLoader

__all__ = ["HTMLFlatLoader"]
