"""The table caption parser, its keyword-argument keys and its default caption extractors."""

from qavo_vodoziv._core.parser.table.table_caption_parser import (
    LOWER_CAPTION_EXTRACTOR,
    LOWER_ELEMENT_IS_CAPTION,
    MAX_CAPTION_ELEMENTS,
    MAX_CAPTION_LENGTH,
    REMOVE_CAPTION_FROM_ELEMENT,
    TABLE_AND_CAPTION_STRUCTURE,
    UPPER_CAPTION_EXTRACTOR,
    UPPER_ELEMENT_IS_CAPTION,
    TableCaptionParser,
    curry_lower_caption_extractor,
    curry_upper_caption_extractor,
)

__all__ = [
    "TableCaptionParser",
    "TABLE_AND_CAPTION_STRUCTURE",
    "UPPER_ELEMENT_IS_CAPTION",
    "LOWER_ELEMENT_IS_CAPTION",
    "MAX_CAPTION_LENGTH",
    "REMOVE_CAPTION_FROM_ELEMENT",
    "MAX_CAPTION_ELEMENTS",
    "UPPER_CAPTION_EXTRACTOR",
    "LOWER_CAPTION_EXTRACTOR",
    "curry_upper_caption_extractor",
    "curry_lower_caption_extractor",
]
