"""Core records: chunks and media."""

from enum import StrEnum

from qavo_vodoziv._core.platform.qavo_core.schema import Chunk, Media


class MediaType(StrEnum):
    """Kinds of media."""

    IMAGE = "image"
    AUDIO = "audio"
    VIDEO = "video"
    DOCUMENT = "document"


class MediaContentType(StrEnum):
    """How a media content is given."""

    URL = "url"
    BASE64 = "base64"


__all__ = ["Chunk", "Media", "MediaType", "MediaContentType"]
