"""PDF loaders."""

from qavo_vodoziv.loader.pdf.pdf_miner_loader import PDFMinerLoader
from qavo_vodoziv.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from qavo_vodoziv.loader.pdf.pdf_page_loader import PDFPageLoader
from qavo_vodoziv.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
from qavo_vodoziv.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader
from qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

__all__ = [
    "PDFMinerLoader",
    "PDFMinerWordLoader",
    "PDFPageLoader",
    "PDFPlumberLoader",
    "PyMuPDFLoader",
    "PyMuPDFSpanLoader",
    "TabulaLoader",
    "TextInjectPDFPlumberLoader",
]
