"""TXTLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.txt.txt_loader import TXTLoader

__all__ = ["TXTLoader"]
