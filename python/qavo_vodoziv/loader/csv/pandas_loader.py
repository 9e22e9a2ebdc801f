"""PandasLoader and CSV_VARIANTS: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.csv.pandas_loader import CSV_VARIANTS, PandasLoader

__all__ = ["PandasLoader", "CSV_VARIANTS"]
