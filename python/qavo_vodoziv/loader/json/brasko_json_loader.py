"""BraskoJSONLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.json.brasko_json_loader import BraskoJSONLoader

__all__ = ["BraskoJSONLoader"]
