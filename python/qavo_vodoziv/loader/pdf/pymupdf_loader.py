"""PyMuPDFLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pymupdf_loader import PyMuPDFLoader

__all__ = ["PyMuPDFLoader"]
