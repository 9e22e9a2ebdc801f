"""PDF loaders."""

from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
from qavo_vodoziv.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from qavo_vodoziv.loader.pdf.pdf_page_loader import PDFPageLoader

__all__ = [
    "PyMuPDFLoader",
    "PyMuPDFSpanLoader",
    "PDFPageLoader",
]
