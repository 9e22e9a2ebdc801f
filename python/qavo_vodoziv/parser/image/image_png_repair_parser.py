"""ImagePngRepairParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.image.image_png_repair_parser import ImagePngRepairParser

__all__ = ["ImagePngRepairParser"]
