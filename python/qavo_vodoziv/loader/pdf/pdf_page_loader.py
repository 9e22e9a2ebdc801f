"""PDFPageLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pdf_page_loader import PDFPageLoader

__all__ = ["PDFPageLoader"]
