"""Downloaders: a source fetched into files of an output folder."""

from qavo_vodoziv.downloader.base_downloader import BaseDownloader
from qavo_vodoziv.downloader.retryable_downloader import RetryableDownloader
from qavo_vodoziv.downloader.direct_file_url_downloader import DirectFileURLDownloader
from qavo_vodoziv.downloader.google_drive_downloader import GoogleDriveDownloader
from qavo_vodoziv.downloader.brasko_downloader import BraskoDownloader
from qavo_vodoziv.downloader.brasko_scrape_downloader import BraskoScrapeDownloader
from qavo_vodoziv.downloader.keldo_downloader import KeldoDownloader

__all__ = [
    "BaseDownloader",
    "RetryableDownloader",
    "DirectFileURLDownloader",
    "GoogleDriveDownloader",
    "BraskoDownloader",
    "BraskoScrapeDownloader",
    "KeldoDownloader",
]
