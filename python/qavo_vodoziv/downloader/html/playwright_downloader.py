"""One web page rendered in a headless Chromium and saved as a downloaded HTML JSON file."""

from qavo_vodoziv._core.downloader.html.playwright_downloader import (
    DEFAULT_BACKOFF_FACTOR,
    DEFAULT_MAX_RETRIES,
    DEFAULT_TIMEOUT,
    DEFAULT_WAIT_UNTIL,
    NON_RETRYABLE_ERROR_PATTERNS,
    PlaywrightDownloader,
)
from qavo_vodoziv._errors import BrowserError, BrowserTimeoutError

# The browser's own error type, under the name callers of the browser downloader know.
PlaywrightError = BrowserError

__all__ = [
    "PlaywrightDownloader",
    "DEFAULT_TIMEOUT",
    "DEFAULT_WAIT_UNTIL",
    "DEFAULT_MAX_RETRIES",
    "DEFAULT_BACKOFF_FACTOR",
    "NON_RETRYABLE_ERROR_PATTERNS",
    "PlaywrightError",
    "BrowserError",
    "BrowserTimeoutError",
]
