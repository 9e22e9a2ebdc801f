"""The media filter parser: removes media of unwanted kinds from loaded elements."""

from qavo_vodoziv._core.parser.media_filter_parser import MAX_MEDIA_CONTENT_LOG_LENGTH, MediaFilterParser

__all__ = ["MAX_MEDIA_CONTENT_LOG_LENGTH", "MediaFilterParser"]
