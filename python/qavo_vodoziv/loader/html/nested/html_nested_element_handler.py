"""The handlers of the elements the nested tree walk descends into (a node is given as its markup)."""

from qavo_vodoziv._core.loader.html.nested.html_nested_element_handler import (
    _handle_a,
    _handle_common,
    get_element,
    get_handler,
)

__all__ = ["get_element", "get_handler"]
