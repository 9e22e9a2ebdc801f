"""Converters: a file written into an output folder in another document format."""

from qavo_vodoziv.converter.base_converter import BaseConverter
from qavo_vodoziv.converter.exceptions import ConversionError
from qavo_vodoziv.converter.unoserver_converter import UnoserverConverter, UnoserverHostLocation
from qavo_vodoziv.converter.unoserver_doc_to_docx_converter import UnoserverDocToDocxConverter

__all__ = [
    "BaseConverter",
    "ConversionError",
    "UnoserverConverter",
    "UnoserverDocToDocxConverter",
    "UnoserverHostLocation",
]
