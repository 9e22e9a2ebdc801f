"""The pipeline loader: loaders chained on one source, with a result cache."""

from qavo_vodoziv._core.loader.pipeline_loader import PipelineLoader

__all__ = ["PipelineLoader"]
