"""Raised when an HTML page cannot be loaded."""


class HtmlLoadException(Exception):
    """An HTML page could not be loaded; `message` holds the whole text."""

    def __init__(self, message: str):
        self.message = message
        super().__init__(message)
