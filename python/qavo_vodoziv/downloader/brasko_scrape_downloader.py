"""Pages scraped through the Brasko scrape endpoints."""

from qavo_vodoziv._core.downloader.brasko_scrape_downloader import (
    BRASKO_SCRAPE_RESULT_KEY,
    BraskoScrapeDownloader,
)

__all__ = ["BraskoScrapeDownloader", "BRASKO_SCRAPE_RESULT_KEY"]
