"""Delimited-text loader."""

from qavo_vodoziv.loader.csv.pandas_loader import PandasLoader

__all__ = ["PandasLoader"]
