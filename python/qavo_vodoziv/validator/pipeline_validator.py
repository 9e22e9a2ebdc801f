"""PipelineValidator: runs validators in order and stops after a failure that is set to stop."""

from qavo_vodoziv._core.validator.pipeline_validator import PipelineValidator

__all__ = ["PipelineValidator"]
