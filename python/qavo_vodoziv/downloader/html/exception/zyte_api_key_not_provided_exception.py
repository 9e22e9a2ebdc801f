"""The error of a Zyte crawl started without its service key."""

from qavo_vodoziv._keywords import nearest_keyword


class ZyteApiKeyNotProvidedException(Exception):
    """A crawl through the Zyte service was asked for without a Zyte API key."""

    @nearest_keyword
    def __init__(self, message: str = "Zyte API Key not provided."):
        self.message = message
        super().__init__(self.message)
