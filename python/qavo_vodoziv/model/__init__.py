"""Element records and stage type enumerations."""

from qavo_vodoziv.model.chunker_type import ChunkerType
from qavo_vodoziv.model.converter_type import ConverterType
from qavo_vodoziv.model.downloader_type import DownloaderType
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.model.element_metadata import ElementMetadata
from qavo_vodoziv.model.loader_type import LoaderType
from qavo_vodoziv.model.parser_type import ParserType

__all__ = [
    "ChunkerType",
    "ConverterType",
    "DownloaderType",
    "Element",
    "ElementMetadata",
    "LoaderType",
    "ParserType",
]
