"""The single-page spider."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider

__all__ = ["ScrapeSpider"]
