"""The flat element merger: what a page element contributes given its children's elements."""

from qavo_vodoziv._core.loader.html.flat.html_flat_merger import merge_html_elements

__all__ = ["merge_html_elements"]
