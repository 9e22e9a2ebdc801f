"""The sitemap spider that lists page addresses."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider import CrawlSitemapLinkSpider

__all__ = ["CrawlSitemapLinkSpider"]
