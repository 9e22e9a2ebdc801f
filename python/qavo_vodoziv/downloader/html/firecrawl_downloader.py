"""One web page fetched through the Firecrawl service and saved with the service's answer."""

from qavo_vodoziv._core.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader
from qavo_vodoziv._errors import FirecrawlError

__all__ = ["HTMLFirecrawlDownloader", "FirecrawlError"]
