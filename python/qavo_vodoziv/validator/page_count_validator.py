"""PageCountValidator: refuses a PDF with more pages than a maximum."""

from qavo_vodoziv._core.validator.page_count_validator import PageCountValidator

__all__ = ["PageCountValidator"]
