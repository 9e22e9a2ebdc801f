"""ImagePlainSmallFilterParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser

__all__ = ["ImagePlainSmallFilterParser"]
