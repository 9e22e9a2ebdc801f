"""PDFMinerWordLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader

__all__ = ["PDFMinerWordLoader"]
