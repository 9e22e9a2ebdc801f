"""BraskoScrapeJSONLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.json.brasko_scrape_json_loader import BRASKO_SCRAPE_RESULT_KEY, BraskoScrapeJSONLoader

__all__ = ["BRASKO_SCRAPE_RESULT_KEY", "BraskoScrapeJSONLoader"]
