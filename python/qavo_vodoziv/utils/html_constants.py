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
