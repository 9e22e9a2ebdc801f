"""FileSizeValidator: refuses a file larger than a number of bytes."""

from qavo_vodoziv._core.validator.file_size_validator import FileSizeValidator

__all__ = ["FileSizeValidator"]
