"""Web pages fetched through the Keldo web-search service."""

from qavo_vodoziv._core.downloader.keldo_downloader import KeldoDownloader

__all__ = ["KeldoDownloader"]
