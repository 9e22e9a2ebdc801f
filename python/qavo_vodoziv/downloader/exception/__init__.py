"""Errors of the downloaders."""

from qavo_vodoziv.downloader.exception.google_drive_download_error import GoogleDriveDownloadError

__all__ = ["GoogleDriveDownloadError"]
