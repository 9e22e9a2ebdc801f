"""StringUtils: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.utils.string_utils import StringUtils

__all__ = ["StringUtils"]
