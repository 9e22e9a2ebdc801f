"""TabulaLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.tabula_loader import TabulaLoader

__all__ = ["TabulaLoader"]
