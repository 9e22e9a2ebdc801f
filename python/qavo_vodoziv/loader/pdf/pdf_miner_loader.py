"""PDFMinerLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pdf_miner_loader import PDFMinerLoader

__all__ = ["PDFMinerLoader"]
