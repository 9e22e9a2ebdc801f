"""The walk of the nested HTML tree of one page into recorded elements."""

from qavo_vodoziv.parser.html.nested.nested_element import NestedElement  # noqa: F401
from qavo_vodoziv._core.parser.html.nested.html_json_processor import HTMLJsonProcessor

__all__ = ["HTMLJsonProcessor"]
