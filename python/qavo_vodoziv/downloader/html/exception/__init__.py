"""Errors of the web scraper."""

from .item_scrape_failed_exception import ItemScrapeFailedException
from .zyte_api_key_not_provided_exception import ZyteApiKeyNotProvidedException

__all__ = ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
