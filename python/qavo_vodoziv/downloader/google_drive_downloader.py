"""Google Drive files through the connectors service."""

from qavo_vodoziv._core.downloader.google_drive_downloader import GoogleDriveDownloader

__all__ = ["GoogleDriveDownloader"]
