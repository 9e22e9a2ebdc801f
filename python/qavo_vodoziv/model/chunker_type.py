"""The different chunker types."""

from enum import StrEnum

CHUNKER_TYPE_KEY = "chunker_type"


class ChunkerType(StrEnum):
    """The different chunker types."""

    ID_REGULATION_CHUNKER = "id_regulation_chunker"
    STRUCTURED_ELEMENT_CHUNKER = "structured_element_chunker"
    UNCATEGORIZED = "uncategorized"
