"""VYREXVisionOCRRawLoader (compiled core) and the keywords structured loaders hand on to it."""

from qavo_vodoziv._core.loader.pdf.vyrex_vision_ocr_raw_loader import VYREXVisionOCRRawLoader

RAW_LOADER_KEYS = frozenset({"username", "password", "api_key", "endpoint", "timeout"})

__all__ = ["RAW_LOADER_KEYS", "VYREXVisionOCRRawLoader"]
