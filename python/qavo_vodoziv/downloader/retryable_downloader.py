"""Base of the downloaders that retry transient network failures."""

from qavo_vodoziv._core.downloader.retryable_downloader import (
    DEFAULT_MAX_RETRIES,
    DEFAULT_TIMEOUT,
    RetryableDownloader,
    RetryConfig,
)

__all__ = ["RetryableDownloader", "RetryConfig", "DEFAULT_MAX_RETRIES", "DEFAULT_TIMEOUT"]
