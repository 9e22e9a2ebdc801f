"""Raised when an HTML page cannot be loaded."""

from qavo_vodoziv._keywords import nearest_keyword


class HtmlLoadException(Exception):
    """An HTML page could not be loaded; `message` holds the whole text."""

    @nearest_keyword
    def __init__(self, message: str):
        self.message = message
        super().__init__(message)
