"""One web page fetched with a plain HTTP GET and saved as a downloaded HTML JSON file."""

from qavo_vodoziv._core.downloader.html.requests_downloader import RequestsDownloader

__all__ = ["RequestsDownloader"]
