"""TableUtils: the text form of the nested loader's table maps."""

from qavo_vodoziv._core.loader.html.nested.table_utils import TableUtils

__all__ = ["TableUtils"]
