"""Parsers: the contract, the media filter parser and the pipeline parser."""

from qavo_vodoziv.parser.base_parser import BaseParser
from qavo_vodoziv.parser.media_filter_parser import MediaFilterParser
from qavo_vodoziv.parser.pipeline_parser import PipelineParser

__all__ = ["BaseParser", "MediaFilterParser", "PipelineParser"]
