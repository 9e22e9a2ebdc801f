"""The error of a Zyte crawl started without its service key."""


class ZyteApiKeyNotProvidedException(Exception):
    """A crawl through the Zyte service was asked for without a Zyte API key."""

    def __init__(self, message: str = "Zyte API Key not provided."):
        self.message = message
        super().__init__(self.message)
