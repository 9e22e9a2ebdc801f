"""Crawl rules: which links of a page a crawl spider follows, and what it does with them."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.rules import LinkExtractor, Rule

__all__ = ["LinkExtractor", "Rule"]
