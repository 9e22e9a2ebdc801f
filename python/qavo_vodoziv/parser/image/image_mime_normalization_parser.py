"""ImageMIMENormalizationParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.image.image_mime_normalization_parser import (
    SUPPORTED_TARGET_MIME_TYPES,
    ImageMIMENormalizationParser,
)

__all__ = ["ImageMIMENormalizationParser", "SUPPORTED_TARGET_MIME_TYPES"]
