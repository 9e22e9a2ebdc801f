"""Loaders: the contract and the pipeline loader."""

from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.pipeline_loader import PipelineLoader

__all__ = ["BaseLoader", "PipelineLoader"]
