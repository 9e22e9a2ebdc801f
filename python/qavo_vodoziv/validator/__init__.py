"""File validators and the pipeline that runs them."""

from qavo_vodoziv.validator.character_count_validator import CharacterCountValidator
from qavo_vodoziv.validator.file_size_validator import FileSizeValidator
from qavo_vodoziv.validator.media_duration_validator import MediaDurationValidator
from qavo_vodoziv.validator.page_count_validator import PageCountValidator
from qavo_vodoziv.validator.pipeline_validator import PipelineValidator

__all__ = [
    "CharacterCountValidator",
    "FileSizeValidator",
    "MediaDurationValidator",
    "PageCountValidator",
    "PipelineValidator",
]
