"""PDF loaders."""

from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from qavo_vodoziv.loader.pdf.pdf_miner_loader import PDFMinerLoader
from qavo_vodoziv.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from qavo_vodoziv.loader.pdf.pdf_page_loader import PDFPageLoader
from qavo_vodoziv.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
from qavo_vodoziv.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader
from qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_layout_loader import VYREXVisionOCRLayoutLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader import VYREXVisionOCRLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader import VYREXVisionOCRRawLoader

__all__ = [
    "AzureAIDocumentIntelligenceLoader",
    "AzureAIDocumentIntelligenceRawLoader",
    "VYREXVisionOCRLayoutLoader",
    "VYREXVisionOCRLoader",
    "VYREXVisionOCRRawLoader",
    "PDFMinerLoader",
    "PDFPageLoader",
    "PDFMinerWordLoader",
    "PDFPlumberLoader",
    "PyMuPDFLoader",
    "PyMuPDFSpanLoader",
    "TabulaLoader",
    "TextInjectPDFPlumberLoader",
]
