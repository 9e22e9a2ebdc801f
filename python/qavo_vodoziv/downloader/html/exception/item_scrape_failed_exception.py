"""The error of a web page that could not be scraped."""


class ItemScrapeFailedException(Exception):
    """Scraping a web page failed."""

    def __init__(self, message: str = "Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
