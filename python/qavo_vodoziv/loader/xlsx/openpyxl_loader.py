"""OpenpyxlLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.xlsx.openpyxl_loader import OpenpyxlLoader

__all__ = ["OpenpyxlLoader"]
