"""The sitemap spider: the pages sitemaps list, rendered and reported."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider

__all__ = ["CrawlSitemapSpider"]
