"""One crawl in a child process, its pages answered as (address, item) pairs."""

# The spider classes must be bound before the executor can name them.
import qavo_vodoziv.downloader.html.scraper.scraper.spiders  # noqa: F401


class ScraperConnectivityError(ConnectionError):
    """The connectivity probe failed: the crawl was not started."""


class CrawlProcessDied(RuntimeError):
    """The crawl process ended without an answer, or overran its time-out."""


from qavo_vodoziv._core.downloader.html.scraper.web_scraper_executor import WebScraperExecutor  # noqa: E402

__all__ = ["WebScraperExecutor", "ScraperConnectivityError", "CrawlProcessDied"]
