"""Web pages, page lists, whole sites and sitemaps saved as downloaded HTML JSON through the
web scraper; sitemap page lists written to a text file."""

# The spider classes must be bound before a downloader can name them.
import qavo_vodoziv.downloader.html.scraper.scraper.spiders  # noqa: F401
import qavo_vodoziv.downloader.html.scraper.web_scraper_executor  # noqa: F401
from qavo_vodoziv._core.downloader.html.html_downloader import HTMLDownloader

__all__ = ["HTMLDownloader"]
