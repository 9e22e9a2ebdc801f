"""The pipeline parser: parsers run one after another over one element list."""

from qavo_vodoziv._core.parser.pipeline_parser import PipelineParser

__all__ = ["PipelineParser"]
