"""VYREXVisionOCRLayoutLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.vyrex_vision_ocr_layout_loader import VYREXVisionOCRLayoutLoader

__all__ = ["VYREXVisionOCRLayoutLoader"]
