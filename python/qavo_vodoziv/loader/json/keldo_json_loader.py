"""KeldoJSONLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.json.keldo_json_loader import KeldoJSONLoader

__all__ = ["KeldoJSONLoader"]
