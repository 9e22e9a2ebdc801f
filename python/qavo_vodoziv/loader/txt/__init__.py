"""Text file loader."""

from qavo_vodoziv.loader.txt.txt_loader import TXTLoader

__all__ = ["TXTLoader"]
