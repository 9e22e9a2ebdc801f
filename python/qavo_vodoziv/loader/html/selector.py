"""The HTML selection of the loaders: `Selector` and `SelectorList` over a parsed page."""

from qavo_vodoziv._core.loader.html.selector import Selector, SelectorList

__all__ = ["Selector", "SelectorList"]
