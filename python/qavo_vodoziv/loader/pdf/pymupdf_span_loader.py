"""PyMuPDFSpanLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader

__all__ = ["PyMuPDFSpanLoader"]
