"""Helpers every loader shares: the extension guard, base metadata, table trimming."""

from qavo_vodoziv._core.loader.loader_utils import (
    create_base_element_metadata,
    trim_table_empty_cells,
    validate_file_extension,
)

__all__ = ["validate_file_extension", "create_base_element_metadata", "trim_table_empty_cells"]
