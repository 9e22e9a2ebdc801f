"""Image media parsers: MIME normalisation, small and plain image filtering, PNG repair."""

from qavo_vodoziv.parser.image.image_mime_normalization_parser import ImageMIMENormalizationParser
from qavo_vodoziv.parser.image.image_plain_small_filter_parser import ImagePlainSmallFilterParser
from qavo_vodoziv.parser.image.image_png_repair_parser import ImagePngRepairParser

__all__ = ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser", "ImagePngRepairParser"]
