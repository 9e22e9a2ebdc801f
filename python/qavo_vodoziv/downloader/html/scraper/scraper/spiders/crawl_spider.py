"""The whole-site crawl spider."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider

__all__ = ["CrawlBaseSpider"]
