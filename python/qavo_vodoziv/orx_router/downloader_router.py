"""The downloader router."""

from qavo_vodoziv._core.orx_router.downloader_router import DownloaderRouter, _CONTENT_DISPOSITION_FILENAME_PATTERN, _HEAD_REQUEST_TIMEOUT

__all__ = ["DownloaderRouter"]
