"""File categories for format conversion."""

from enum import StrEnum

CONVERTER_TYPE_KEY = "converter_type"


class ConverterType(StrEnum):
    """File categories for format conversion."""

    DOC = "doc"
    XLS = "xls"
    XLSB = "xlsb"
    UNCATEGORIZED = "uncategorized"
