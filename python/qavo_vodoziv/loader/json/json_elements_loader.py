"""JSONElementsLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.json.json_elements_loader import JSON, JSONElementsLoader

__all__ = ["JSON", "JSONElementsLoader"]
