"""The JSON element and service-result loaders."""

from qavo_vodoziv.loader.json.json_elements_loader import JSONElementsLoader
from qavo_vodoziv.loader.json.brasko_json_loader import BraskoJSONLoader
from qavo_vodoziv.loader.json.brasko_scrape_json_loader import BraskoScrapeJSONLoader
from qavo_vodoziv.loader.json.keldo_json_loader import KeldoJSONLoader

__all__ = ["JSONElementsLoader", "BraskoJSONLoader", "BraskoScrapeJSONLoader", "KeldoJSONLoader"]
