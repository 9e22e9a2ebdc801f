"""Crawl records of the Brasko data API."""

from qavo_vodoziv._core.downloader.brasko_downloader import BraskoDownloader

__all__ = ["BraskoDownloader"]
