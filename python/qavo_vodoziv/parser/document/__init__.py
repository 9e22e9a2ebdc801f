"""Document structure parsers: DOCX, Google Docs JSON, PDF, PPTX, TXT and XLSX."""

from qavo_vodoziv.parser.document.docx_parser import DOCXParser
from qavo_vodoziv.parser.document.google_docs_json_parser import GoogleDocsJSONParser
from qavo_vodoziv.parser.document.pdf_parser import PDFParser
from qavo_vodoziv.parser.document.pptx_parser import PPTXParser
from qavo_vodoziv.parser.document.txt_parser import TXTParser
from qavo_vodoziv.parser.document.xlsx_parser import XLSXParser

__all__ = ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser", "XLSXParser"]
