"""The single-page spider whose pages a headless browser renders."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.playwright_scrape_spider import PlaywrightScrapeSpider

__all__ = ["PlaywrightScrapeSpider"]
