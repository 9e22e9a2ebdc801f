"""The error of a web page that could not be scraped."""

from qavo_vodoziv._keywords import nearest_keyword


class ItemScrapeFailedException(Exception):
    """Scraping a web page failed."""

    @nearest_keyword
    def __init__(self, message: str = "Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
