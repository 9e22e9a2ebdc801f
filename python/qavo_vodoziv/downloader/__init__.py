"""Downloaders: the contract."""

from qavo_vodoziv.downloader.base_downloader import BaseDownloader

__all__ = ["BaseDownloader"]
