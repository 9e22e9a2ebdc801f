"""XLSX loader."""

from qavo_vodoziv.loader.xlsx.openpyxl_loader import OpenpyxlLoader

__all__ = ["OpenpyxlLoader"]
