"""The spiders of the web scraper."""

from .crawl_pdf_spider import CrawlPDFSpider
from .crawl_sitemap_link_spider import CrawlSitemapLinkSpider
from .crawl_sitemap_spider import CrawlSitemapSpider
from .crawl_spider import CrawlBaseSpider
from .playwright_scrape_spider import PlaywrightScrapeSpider
from .scrape_spider import ScrapeSpider
from .zyte_scrape_spider import ZyteScrapeSpider

__all__ = [
    "ScrapeSpider",
    "PlaywrightScrapeSpider",
    "ZyteScrapeSpider",
    "CrawlBaseSpider",
    "CrawlSitemapSpider",
    "CrawlSitemapLinkSpider",
    "CrawlPDFSpider",
]
