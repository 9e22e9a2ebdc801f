"""The single-page spider that fetches through the Zyte API."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import ZyteScrapeSpider

__all__ = ["ZyteScrapeSpider"]
