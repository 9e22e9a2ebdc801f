"""The error type of the HTML loaders."""

from qavo_vodoziv.loader.html.exception.html_load_exception import HtmlLoadException

__all__ = ["HtmlLoadException"]
