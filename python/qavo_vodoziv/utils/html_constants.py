"""The HTML vocabulary the HTML loaders and parsers share."""

from qavo_vodoziv._core.utils.html_constants import (  # noqa: F401
    FORMATTING_TAGS,
    SPACING,
    ContentDataKeys,
    ErrorMessage,
    HTMLTags,
    ItemDataKeys,
    MetaDataKeys,
    TableConstants,
    _get_structure,
)


class Structure:
    """The structure of content by tag."""

    @classmethod
    def get_structure(cls, tag):
        """The element structure that content of the lower-case HTML tag `tag` takes (a heading
        level for "h1" to "h6", "table", "image", "audio", "video", ...), or None for another tag."""
        return _get_structure(tag)


__all__ = [
    "MetaDataKeys",
    "ContentDataKeys",
    "ItemDataKeys",
    "HTMLTags",
    "ErrorMessage",
    "Structure",
    "TableConstants",
    "FORMATTING_TAGS",
    "SPACING",
]
