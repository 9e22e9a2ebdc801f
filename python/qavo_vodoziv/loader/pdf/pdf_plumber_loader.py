"""PDFPlumberLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pdf_plumber_loader import PDFPlumberLoader

__all__ = ["PDFPlumberLoader"]
