"""Error types of the compiled core that have no standard Python counterpart."""

from qavo_vodoziv._keywords import nearest_keyword


class ValidationError(ValueError):
    """A record's fields failed validation."""


class BrowserError(Exception):
    """A failure the headless browser reported (navigation error, closed page, dead browser)."""

    @nearest_keyword
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message


class BrowserTimeoutError(BrowserError):
    """A browser wait that did not end in time."""


class PrivateAddressError(ValueError):
    """A page address that leads to a loopback or private network address."""

    @nearest_keyword
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message


class FirecrawlError(Exception):
    """A failure the Firecrawl service reported, or an answer without the HTML asked for."""

    @nearest_keyword
    def __init__(self, message=""):
        super().__init__(message)
        self.message = message
