"""HTML page downloaders: one page through a plain HTTP client, a headless browser or the
Firecrawl service, and pages, sites and sitemaps through the web scraper."""

from qavo_vodoziv.downloader.html import utils
from qavo_vodoziv.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader
from qavo_vodoziv.downloader.html.playwright_downloader import PlaywrightDownloader
from qavo_vodoziv.downloader.html.requests_downloader import RequestsDownloader


def __getattr__(name):
    # The scraper-backed downloader lives in its own module, loaded when first asked for.
    if name == "HTMLDownloader":
        from qavo_vodoziv.downloader.html.html_downloader import HTMLDownloader

        globals()["HTMLDownloader"] = HTMLDownloader
        return HTMLDownloader
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "HTMLDownloader",
    "RequestsDownloader",
    "HTMLFirecrawlDownloader",
    "PlaywrightDownloader",
    "utils",
]
