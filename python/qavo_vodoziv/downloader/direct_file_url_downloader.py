"""Files at direct addresses, streamed and resumed."""

from qavo_vodoziv._core.downloader.direct_file_url_downloader import (
    DEFAULT_MAX_FILE_SIZE,
    FALLBACK_EXTENSION,
    MIME_TYPE_TO_EXTENSION_MAP,
    TMP_EXTENSION,
    UNKNOWN_EXTENSION,
    DirectFileURLDownloader,
)

__all__ = [
    "DirectFileURLDownloader",
    "TMP_EXTENSION",
    "UNKNOWN_EXTENSION",
    "FALLBACK_EXTENSION",
    "MIME_TYPE_TO_EXTENSION_MAP",
    "DEFAULT_MAX_FILE_SIZE",
]
