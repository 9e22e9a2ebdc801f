"""Requests, responses and the spider base of the crawl engine."""

from qavo_vodoziv._core.downloader.html.scraper.scraper.crawler import Request, Response, Spider

__all__ = ["Request", "Response", "Spider"]
