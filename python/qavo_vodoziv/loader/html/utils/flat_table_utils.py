"""FlatTableUtils: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.utils.flat_table_utils import FlatTableUtils

__all__ = ["FlatTableUtils"]
