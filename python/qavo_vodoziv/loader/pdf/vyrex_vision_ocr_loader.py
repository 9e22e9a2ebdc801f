"""VYREXVisionOCRLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.vyrex_vision_ocr_loader import VYREXVisionOCRLoader

__all__ = ["VYREXVisionOCRLoader"]
