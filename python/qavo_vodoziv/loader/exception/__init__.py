"""Exceptions of the loader stage."""

from qavo_vodoziv.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from qavo_vodoziv.loader.exception.video_conversion_error import VideoConversionError

__all__ = ["UnsupportedFileExtensionError", "VideoConversionError"]
