"""The crawl spider that prints every HTML page reached through a link to PDF."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.spiders.crawl_pdf_spider import CrawlPDFSpider

__all__ = ["CrawlPDFSpider"]
